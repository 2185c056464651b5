#include "audio/cd_voice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/sound_buffer.h"
#include "audio/sound_device.h"
#include "platform/cd_track_file.h"

namespace {

constexpr int kRingSamples = 2 * kCdSampleRate;  // two seconds
constexpr int kReadFrames = 25;                  // disc frames per read (a third of a second)
constexpr int kFirstFrames = 19;                 // read before the voice starts (a quarter second)
constexpr uint32_t kFullVolume = 65535;

enum class Digital { kUnknown, kYes, kNo };

// The voice of one drive, shared by every handle on it.
struct CdVoice {
  std::string name;
  std::mutex mutex;  // everything below
  Digital digital = Digital::kUnknown;
  uint32_t volume = kFullVolume;  // 0..65535, the voice's gain
  SoundBuffer* buffer = nullptr;  // while a play is under way
  std::thread feeder;
  std::atomic<bool> quit{false};
  std::condition_variable wake;     // the feeder's rest, ended by quit
  std::unique_ptr<CdDrive> reader;  // the feeder's own handle
  CdToc toc;
  int from = 0;          // disc frame the play started at
  int64_t total = 0;     // samples to play
  int64_t fed = 0;       // samples of disc audio written
  int64_t written = 0;   // samples written, silence after the end included
  int64_t consumed = 0;  // samples the mixer has played, as last seen
  uint32_t last_cursor = 0;
  bool paused = false;
  bool error = false;
};

std::mutex g_voices_mutex;
std::map<std::string, std::unique_ptr<CdVoice>> g_voices;

CdVoice* VoiceFor(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_voices_mutex);
  auto& v = g_voices[name];
  if (!v) {
    v = std::make_unique<CdVoice>();
    v->name = name;
  }
  return v.get();
}

// Hundredths of a decibel of a linear 0..65535 volume: amplitude = 10^(mB / 2000).
int32_t VolumeMillibel(uint32_t volume) {
  if (volume == 0) return kSndVolumeMin;
  const double mb = 2000.0 * std::log10(static_cast<double>(std::min(volume, kFullVolume)) / kFullVolume);
  return std::max<int32_t>(kSndVolumeMin, static_cast<int32_t>(std::lround(mb)));
}

// Brings consumed up to the mixer's cursor (voice mutex held).
void Observe(CdVoice* v) {
  if (!v->buffer) return;
  uint32_t byte = 0;
  v->buffer->GetCurrentPosition(&byte);
  const uint32_t cursor = byte / 4;
  v->consumed += (cursor + kRingSamples - v->last_cursor) % kRingSamples;
  v->last_cursor = cursor;
}

// Writes samples at the write position of the ring (voice mutex held).
void WriteRing(CdVoice* v, const int16_t* samples, int n) {
  uint8_t *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  const uint32_t at = static_cast<uint32_t>(v->written % kRingSamples) * 4;
  if (v->buffer->Lock(at, static_cast<uint32_t>(n) * 4, &p1, &n1, &p2, &n2) != kSndOk) return;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(samples);
  std::copy(src, src + n1, p1);
  if (p2) std::copy(src + n1, src + n1 + n2, p2);
  v->buffer->Unlock();
  v->written += n;
}

// One step of the feeder: reads what the ring has room for (at most one read), or fills the room
// after the end with silence. Returns false when there was nothing to do.
bool FeedOnce(CdVoice* v) {
  int lba = 0, frames = 0;
  {
    std::lock_guard<std::mutex> lock(v->mutex);
    if (!v->buffer) return false;
    Observe(v);
    const int64_t room = v->consumed + kRingSamples - kCdSamplesPerFrame - v->written;
    if (room < kCdSamplesPerFrame) return false;
    if (v->fed >= v->total || v->error) {
      std::vector<int16_t> silence(2 * static_cast<size_t>(room), 0);
      WriteRing(v, silence.data(), static_cast<int>(room));
      return true;
    }
    frames = static_cast<int>(
        std::min<int64_t>({room / kCdSamplesPerFrame, (v->total - v->fed) / kCdSamplesPerFrame, kReadFrames}));
    lba = v->from + static_cast<int>(v->fed / kCdSamplesPerFrame);
  }
  // Reads are slow on a real drive: made without the lock.
  std::vector<int16_t> pcm(2 * static_cast<size_t>(frames) * kCdSamplesPerFrame);
  const bool ok = v->reader && v->reader->ReadAudio(lba, frames, pcm.data());
  std::lock_guard<std::mutex> lock(v->mutex);
  if (!v->buffer) return false;
  if (!ok) {
    v->error = true;
    return true;
  }
  WriteRing(v, pcm.data(), static_cast<int>(pcm.size() / 2));
  v->fed += static_cast<int64_t>(pcm.size() / 2);
  return true;
}

// How long the feeder may rest once the ring is full (voice mutex held): room comes back only as
// the mixer plays, a read's worth in a third of a second, and not at all while paused. Capped, so a
// test that moves the mix's clock by hand sees the ring filled again soon.
std::chrono::milliseconds FeederRest(CdVoice* v) {
  constexpr std::chrono::milliseconds kLongest{100};
  if (!v->buffer || v->paused) return std::chrono::milliseconds::max();
  Observe(v);
  const int64_t room = v->consumed + kRingSamples - kCdSamplesPerFrame - v->written;
  const int64_t want = int64_t{kReadFrames} * kCdSamplesPerFrame - room;
  return std::clamp(std::chrono::milliseconds(want * 1000 / kCdSampleRate), std::chrono::milliseconds(1), kLongest);
}

void FeederLoop(CdVoice* v) {
  while (!v->quit.load()) {
    if (FeedOnce(v)) continue;
    std::unique_lock<std::mutex> lock(v->mutex);
    const auto rest = FeederRest(v);
    const auto quit = [v] { return v->quit.load(); };
    if (rest == std::chrono::milliseconds::max()) v->wake.wait(lock, quit);
    else v->wake.wait_for(lock, rest, quit);
  }
}

// Ends the play under way, if any (called without the voice mutex).
void StopVoice(CdVoice* v) {
  v->quit.store(true);
  { std::lock_guard<std::mutex> lock(v->mutex); }  // a feeder about to rest sees quit, or is woken
  v->wake.notify_all();
  if (v->feeder.joinable()) v->feeder.join();
  v->quit.store(false);
  SoundBuffer* b;
  {
    std::lock_guard<std::mutex> lock(v->mutex);
    b = v->buffer;
    v->buffer = nullptr;
    v->reader.reset();
    v->paused = false;
  }
  if (b) {
    b->Stop();
    ReleaseSoundBuffer(b);
  }
}

// Starts the voice on [from, to); false when the first read fails (the caller then tries the
// drive's own output).
bool StartVoice(CdVoice* v, CdDrive* inner, int from, int to) {
  StopVoice(v);
  CdToc toc;
  if (from < 0 || from >= to || !inner->ReadToc(&toc)) return false;
  auto reader = OpenCdDrive(v->name);
  if (!reader) return false;
  const int first = std::min(kFirstFrames, to - from);
  std::vector<int16_t> pcm(2 * static_cast<size_t>(first) * kCdSamplesPerFrame);
  if (!reader->ReadAudio(from, first, pcm.data())) return false;
  WaveFormat f;
  f.channels = 2;
  f.rate = kCdSampleRate;
  f.bits = 16;
  f.block_align = 4;
  f.avg_bytes = kCdSampleRate * 4;
  SoundBuffer* b = CreateSoundBuffer(f, kRingSamples * 4, kSndCtrlVolume | kSndCtrlFrequency | kSndGlobalFocus);
  if (!b) return false;
  {
    std::lock_guard<std::mutex> lock(v->mutex);
    v->buffer = b;
    v->reader = std::move(reader);
    v->toc = toc;
    v->from = from;
    v->total = int64_t{to - from} * kCdSamplesPerFrame;
    v->fed = v->written = v->consumed = 0;
    v->last_cursor = 0;
    v->paused = false;
    v->error = false;
    WriteRing(v, pcm.data(), static_cast<int>(pcm.size() / 2));
    v->fed = v->written;
    b->SetVolume(VolumeMillibel(v->volume));
    b->Play(true);
  }
  v->feeder = std::thread(FeederLoop, v);
  return true;
}

class CdPlayerHandle : public CdDrive {
 public:
  CdPlayerHandle(std::unique_ptr<CdDrive> inner, CdVoice* voice) : inner_(std::move(inner)), voice_(voice) {}

  bool ReadToc(CdToc* out) override { return inner_->ReadToc(out); }
  bool MediaPresent() override { return inner_->MediaPresent(); }
  bool ReadAudio(int lba, int frames, int16_t* out) override { return inner_->ReadAudio(lba, frames, out); }

  bool Play(int from, int to) override {
    if (Digitally() && StartVoice(voice_, inner_.get(), from, to)) {
      voiced_ = true;
      return true;
    }
    voiced_ = false;
    return inner_->Play(from, to);
  }

  bool Pause() override {
    if (!voiced_) return inner_->Pause();
    std::lock_guard<std::mutex> lock(voice_->mutex);
    if (!voice_->buffer) return false;
    Observe(voice_);
    voice_->buffer->Stop();
    voice_->paused = true;
    return true;
  }

  bool Stop() override {
    if (!voiced_) return inner_->Stop();
    StopVoice(voice_);
    voiced_ = false;
    return true;
  }

  bool ReadPosition(CdPosition* out) override {
    if (!voiced_) return inner_->ReadPosition(out);
    std::lock_guard<std::mutex> lock(voice_->mutex);
    CdVoice* v = voice_;
    if (!v->buffer) return false;
    Observe(v);
    const int64_t played = std::min(v->consumed, v->total);
    *out = CdPosition{};
    out->absolute_lba = v->from + static_cast<int>(played / kCdSamplesPerFrame);
    const CdToc& toc = v->toc;
    int t = 1;
    while (t < toc.count && toc.start_lba[t + 1] <= out->absolute_lba) ++t;
    out->track = t;
    out->relative_lba = out->absolute_lba - toc.start_lba[t];
    // A read error ends the play where the good data ran out.
    if (v->error && v->consumed >= v->fed) out->state = CdPlayState::kError;
    else if (played >= v->total) out->state = CdPlayState::kCompleted;
    else out->state = v->paused ? CdPlayState::kPaused : CdPlayState::kPlaying;
    return true;
  }

  bool SetDoor(bool open) override {
    if (open) {
      StopVoice(voice_);
      voiced_ = false;
    }
    return inner_->SetDoor(open);
  }

  bool GetVolume(uint32_t* out) override {
    if (!Digitally()) return inner_->GetVolume(out);
    std::lock_guard<std::mutex> lock(voice_->mutex);
    *out = voice_->volume;
    return true;
  }

  bool SetVolume(uint32_t value) override {
    // The drive's own output volume is left as the user set it: the drive is heard through the
    // voice.
    if (!Digitally()) return inner_->SetVolume(value);
    std::lock_guard<std::mutex> lock(voice_->mutex);
    voice_->volume = std::min(value, kFullVolume);
    if (voice_->buffer) voice_->buffer->SetVolume(VolumeMillibel(voice_->volume));
    return true;
  }

 private:
  // Whether this drive is heard through the mixer: needs the sound device, and a drive that reads
  // the first audio frame of its disc (asked once per drive; without a disc it is asked again).
  bool Digitally() {
    if (!g_dsound) return false;
    {
      std::lock_guard<std::mutex> lock(voice_->mutex);
      if (voice_->digital != Digital::kUnknown) return voice_->digital == Digital::kYes;
    }
    CdToc toc;
    if (!inner_->ReadToc(&toc)) return false;
    int t = 1;
    while (t <= toc.count && !(toc.audio[t] && toc.start_lba[t + 1] > toc.start_lba[t])) ++t;
    if (t > toc.count) return false;
    std::vector<int16_t> pcm(2 * kCdSamplesPerFrame);
    const bool yes = inner_->ReadAudio(toc.start_lba[t], 1, pcm.data());
    std::lock_guard<std::mutex> lock(voice_->mutex);
    voice_->digital = yes ? Digital::kYes : Digital::kNo;
    return yes;
  }

  std::unique_ptr<CdDrive> inner_;
  CdVoice* voice_;
  bool voiced_ = false;
};

}  // namespace

std::unique_ptr<CdDrive> OpenCdPlayer(const std::string& name) {
  auto inner = OpenCdDrive(name);
  if (!inner) return nullptr;
  return std::make_unique<CdPlayerHandle>(std::move(inner), VoiceFor(name));
}

void ForgetCdPlayerCapabilities() {
  std::lock_guard<std::mutex> lock(g_voices_mutex);
  for (auto& [name, v] : g_voices) {
    std::lock_guard<std::mutex> vl(v->mutex);
    v->digital = Digital::kUnknown;
  }
}

bool CdVoicesCaughtUp() {
  std::lock_guard<std::mutex> lock(g_voices_mutex);
  for (auto& [name, v] : g_voices) {
    std::lock_guard<std::mutex> vl(v->mutex);
    if (!v->buffer) continue;
    Observe(v.get());
    if (v->consumed + kRingSamples - kCdSamplesPerFrame - v->written >= kCdSamplesPerFrame) return false;
  }
  return true;
}

bool GetCdVoiceVolume(const std::string& name, int32_t* mb) {
  CdVoice* v = VoiceFor(name);
  std::lock_guard<std::mutex> lock(v->mutex);
  return v->buffer && v->buffer->GetVolume(mb) == kSndOk;
}
