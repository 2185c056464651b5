#include "audio/midi_player.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/sound_buffer.h"
#include "fs/exp_file.h"
#include "platform/audio_out.h"
#include "core/report_error.h"

MidiState g_midi;

namespace {

// "DirectMusicPerformance の初期化に失敗しました。"
constexpr char kMsgMusicInit[] =
    "DirectMusicPerformance \x82\xCC\x8F\x89\x8A\xFA\x89\xBB\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B";

// Frames rendered per step: events are sent at the start of the step they fall in.
constexpr int kStepFrames = 64;
// Most events sent in one step; a file that crowds more into so short a time (or repeats a crowd
// of events every few microseconds) has the rest skipped rather than stall the mixer.
constexpr int kStepEventBudget = 4096;

std::unique_ptr<MidiSynth> DefaultSynth(int rate) { return CreateSoftSynth(FindSoundFont(), rate); }

MidiSynthFactory g_factory = DefaultSynth;
bool g_owns_audio_out = false;

int g_midi_source = 0;

// The synthesizer's 16-bit frames as the mixer's float ones.
bool RenderMidi(float* out, int frames, int, void* user) {
  thread_local std::vector<int16_t> pcm;
  pcm.resize(2 * static_cast<size_t>(frames));
  const bool sounded = static_cast<MidiPerformance*>(user)->Render(pcm.data(), frames);
  for (size_t i = 0; i < pcm.size(); ++i) out[i] = static_cast<float>(pcm[i]) * (1.0f / 32768.0f);
  return sounded;
}

bool IsNoteMessage(uint8_t status) {
  const uint8_t kind = status & 0xF0;
  return kind == 0x80 || kind == 0x90 || kind == 0xA0;
}

}  // namespace

void SetMidiSynthFactory(MidiSynthFactory factory) { g_factory = factory ? factory : DefaultSynth; }

// ---- the performance -------------------------------------------------------------------------

MidiPerformance::MidiPerformance(std::unique_ptr<MidiSynth> synth, int rate)
    : synth_(std::move(synth)), rate_(rate > 0 ? rate : 22050) {}

MidiPerformance::~MidiPerformance() = default;

int64_t MidiPerformance::NowUsLocked() const {
  const uint64_t r = static_cast<uint64_t>(rate_);
  return static_cast<int64_t>(frames_ / r * 1000000 + frames_ % r * 1000000 / r);
}

void MidiPerformance::DispatchLocked(const MidiEvent& e) {
  if (e.status == 0xF0) {
    // System-exclusive messages go to the synthesiser as they stand, in their place among the rest.
    if (e.sysex < song_->sysex.size()) {
      const MidiSysEx& x = song_->sysex[e.sysex];
      synth_->SysEx(song_->sysex_bytes.data() + x.offset, x.length);
    }
    return;
  }
  MusicMessage m;
  m.type = kMusicMsgMidi;
  m.graph = &graph_;
  m.pchannel = e.status & 0x0F;
  m.status = e.status & 0xF0;
  m.byte1 = e.data1;
  m.byte2 = e.data2;
  m.music_time = NowUsLocked();
  m.ref_time = m.music_time * 10;
  if (tool_ && tool_->ProcessPMsg(this, &m) != kMusicRequeue) return;
  synth_->Send(static_cast<uint8_t>(m.status | (m.pchannel & 0x0F)), m.byte1, m.byte2);
}

void MidiPerformance::AdvanceLocked(int64_t now_us) {
  if (!playing_ || !song_) return;
  const std::vector<MidiEvent>& events = song_->events;
  const int64_t len = song_->length_us;
  // At most one wrap sends events; a song shorter than a step skips ahead instead of spinning.
  int budget = kStepEventBudget;
  for (int pass = 0; pass < 2; ++pass) {
    const int64_t pos = now_us - origin_us_;
    while (next_event_ < events.size() && events[next_event_].us <= pos) {
      if (budget > 0) {
        --budget;
        DispatchLocked(events[next_event_]);
      }
      ++next_event_;
    }
    if (pos < len) return;
    for (uint8_t ch = 0; ch < 16; ++ch) synth_->Send(0xB0 | ch, 123, 0);  // all notes off
    if (!repeat_ || len <= 0) {
      playing_ = false;
      return;
    }
    origin_us_ += len;
    next_event_ = 0;
    if (now_us - origin_us_ >= len) origin_us_ += (now_us - origin_us_) / len * len;
  }
}

void MidiPerformance::PlaySegment(const MidiSong* song, CDxMusicMessageTrapTool* tool, int64_t start_us, bool repeat,
                                  int64_t* start_time) {
  std::lock_guard<std::mutex> lock(lock_);
  song_ = song;
  tool_ = tool;
  repeat_ = repeat;
  const int64_t now = NowUsLocked();
  if (start_time) *start_time = now;
  if (!song) {
    playing_ = false;
    return;
  }
  int64_t start = std::max<int64_t>(start_us, 0);
  if (repeat && song->length_us > 0) start %= song->length_us;
  origin_us_ = now - start;
  // The channel settings before the start point, so a resumed song keeps its instruments.
  next_event_ = static_cast<size_t>(std::lower_bound(song->events.begin(), song->events.end(), start,
                                                     [](const MidiEvent& e, int64_t t) { return e.us < t; }) -
                                    song->events.begin());
  for (size_t i = 0; i < next_event_; ++i) {
    if (!IsNoteMessage(song->events[i].status)) DispatchLocked(song->events[i]);
  }
  playing_ = true;
  AdvanceLocked(now);
}

void MidiPerformance::Stop() {
  std::lock_guard<std::mutex> lock(lock_);
  playing_ = false;
  song_ = nullptr;
  tool_ = nullptr;
  synth_->Silence();
}

bool MidiPerformance::IsPlaying() {
  std::lock_guard<std::mutex> lock(lock_);
  return playing_;
}

void MidiPerformance::GetTime(int64_t* ref, int64_t* music) {
  std::lock_guard<std::mutex> lock(lock_);
  const int64_t now = NowUsLocked();
  if (ref) *ref = now * 10;
  if (music) *music = now;
}

int64_t MidiPerformance::GetMusicTime() {
  int64_t music;
  GetTime(nullptr, &music);
  return music;
}

MusicMessage* MidiPerformance::AllocPMsg(uint32_t bytes) {
  if (bytes < sizeof(uint32_t)) return nullptr;
  return new MusicMessage();
}

int32_t MidiPerformance::SendPMsg(MusicMessage* msg) {
  if (!msg) return kMusicFail;
  std::unique_ptr<MusicMessage> owned(msg);
  if (msg->type != kMusicMsgMidi || msg->status < 0x80 || msg->status >= 0xF0) return kMusicOk;
  std::lock_guard<std::mutex> lock(lock_);
  synth_->Send(static_cast<uint8_t>((msg->status & 0xF0) | (msg->pchannel & 0x0F)), msg->byte1 & 0x7F,
               msg->byte2 & 0x7F);
  return kMusicOk;
}

bool MidiPerformance::Render(int16_t* out, int frames) {
  std::lock_guard<std::mutex> lock(lock_);
  bool sounded = false;
  for (int done = 0; done < frames; done += kStepFrames) {
    const int n = std::min(kStepFrames, frames - done);
    AdvanceLocked(NowUsLocked());
    int16_t* o = out + static_cast<size_t>(done) * 2;
    if (playing_ || synth_->Sounding()) {
      synth_->Render(o, n);
      sounded = true;
    } else {
      std::memset(o, 0, sizeof(int16_t) * 2 * static_cast<size_t>(n));
    }
    frames_ += static_cast<uint64_t>(n);
  }
  return sounded;
}

// ---- the player ------------------------------------------------------------------------------

int InitDirectMusic() {
  if (g_midi.performance) return 1;
  // Without a sound device of its own the player opens the output itself.
  if (!AudioOutIsOpen()) {
    AudioOutFormat want, got;
    SetMixOutput(want.rate);
    if (!OpenAudioOut(want, MixSoundBuffers, nullptr, &got)) {
      ReportError(1, kMsgMusicInit);
      return 0;
    }
    SetMixOutput(got.rate);
    g_owns_audio_out = true;
  }
  std::unique_ptr<MidiSynth> synth = g_factory(MixOutputRate());
  if (!synth) {
    // No sound font (or no synthesizer): no device, as when the player is switched off.
    if (g_owns_audio_out) CloseAudioOut();
    g_owns_audio_out = false;
    return 0;
  }
  g_midi.performance = new MidiPerformance(std::move(synth), MixOutputRate());
  g_midi_source = AddMixSource(RenderMidi, g_midi.performance);
  return 1;
}

int ShutdownDirectMusic() {
  FreeMidi();
  if (g_midi.performance) {
    RemoveMixSource(g_midi_source);
    g_midi_source = 0;
    delete g_midi.performance;
    g_midi.performance = nullptr;
  }
  if (g_owns_audio_out) CloseAudioOut();
  g_owns_audio_out = false;
  g_midi = MidiState{};
  return 1;
}

int LoadMidi(const char* name) {
  if (!name || !g_midi.performance) return 0;
  if (!FreeMidi()) return 0;
  ExpFile* file = OpenExpFile(name);
  if (!file) return 0;
  const int size = GetExpFileSize(file);
  std::vector<uint8_t> image;
  uint32_t got = 0;
  const bool too_large = size > 0 && static_cast<size_t>(size) > kMidiMaxFileBytes;
  bool ok = size > 0 && !too_large;
  if (ok) {
    image.resize(static_cast<size_t>(size));
    ok = ReadExpFile(file, image.data(), size, &got) && got == static_cast<uint32_t>(size);
  }
  CloseExpFile(file);
  if (size < 0 || (!ok && !image.empty())) return 0;  // a read that failed: the file layer names it
  auto song = std::make_unique<MidiSong>();
  if (!ok || !ParseMidiFile(image.data(), image.size(), song.get())) {
    // A file read whole that holds no song gets no box, so the author learns on stderr (and in
    // Debug Output) why the load answered 0.
    const std::string why =
        too_large ? "larger than " + std::to_string(kMidiMaxFileBytes) + " bytes" : "not a Standard MIDI File";
    ReportNotice((std::string(name) + " : not loaded: " + why).c_str());
    return 0;
  }
  g_midi.segment = std::move(song);
  // A new tool per load: a load puts the volume back to 100.
  g_midi.tool = new CDxMusicMessageTrapTool();
  return 1;
}

int FreeMidi() {
  if (g_midi.segment) {
    if (g_midi.performance) g_midi.performance->Stop();
    g_midi.segment_state = false;
    if (g_midi.tool) g_midi.tool->Release();
    g_midi.tool = nullptr;
    g_midi.segment.reset();
  }
  return 1;
}

int StopMidi(int) {
  if (g_midi.segment && g_midi.performance) {
    g_midi.performance->Stop();
    g_midi.segment_state = false;
  }
  g_midi.start_point = 0;
  g_midi.played = 0;
  return 1;
}

namespace {

// Starts the loaded song from start_point and notes when; false without a device.
bool StartSegment() {
  if (!g_midi.performance) return false;
  g_midi.performance->PlaySegment(g_midi.segment.get(), g_midi.tool, g_midi.start_point, g_midi.repeat != 0,
                                  &g_midi.start_time);
  g_midi.segment_state = true;
  g_midi.start_ref = g_midi.start_time * 10;
  return true;
}

}  // namespace

int PlayMidi(int) {
  g_midi.pause_count = 0;
  if (!g_midi.segment) return 1;
  StopMidi(0);
  if (!StartSegment()) return 0;
  g_midi.length = g_midi.segment->length_us;
  g_midi.length_ref = g_midi.length * 10;
  return 1;
}

int IsMidiPlaying() { return g_midi.segment && g_midi.performance && g_midi.performance->IsPlaying() ? 1 : 0; }

int PauseMidi() {
  if (g_midi.pause_count > 0) ++g_midi.pause_count;
  if (!IsMidiPlaying()) return 1;
  g_midi.pause_count = 1;
  int64_t ref, music;
  g_midi.performance->GetTime(&ref, &music);
  g_midi.performance->Stop();
  g_midi.played += ref - g_midi.start_ref;
  g_midi.start_point += music - g_midi.start_time;
  // A repeating song's start point stays inside the song.
  if (g_midi.repeat && g_midi.length > 0) g_midi.start_point %= g_midi.length;
  g_midi.segment_state = false;
  return 1;
}

int ResumeMidi() {
  if (g_midi.pause_count == 0) return 1;
  if (--g_midi.pause_count > 0) return 1;
  if (!g_midi.segment) return 1;
  return StartSegment() ? 1 : 0;
}

int GetMidiPosition() {
  if (!IsMidiPlaying()) return 0;
  int64_t now;
  g_midi.performance->GetTime(&now, nullptr);
  int64_t t = g_midi.played + now - g_midi.start_ref;
  if (g_midi.length_ref > 0) t %= g_midi.length_ref;
  return static_cast<int>(t / 10000);
}

int SetMidiVolume(int volume) {
  if (g_midi.tool) g_midi.tool->SetVolume(g_midi.performance, std::clamp(volume, 0, 100), 1);
  return 1;
}

int GetMidiVolume() { return g_midi.tool ? g_midi.tool->volume() : 0; }

int SetMidiRepeat(int flag) {
  g_midi.repeat = flag;
  return 1;
}
