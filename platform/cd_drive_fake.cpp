// The scripted drive of tests, the choice between it and the machine's own drives, and MSF addresses.
#include <utility>

#include "platform/cd_drive.h"
#include "platform/cd_track_file.h"

namespace {
// Borrowed, not owned: while this is set, ListCdDrives and OpenCdDrive answer from it alone.
// Handles keep their own pointer to the drive, so it must outlive them even after another one is
// installed.
FakeCdDrive* g_fake = nullptr;
}

CdMsf LbaToMsf(int lba) {
  int a = lba + kCdLeadInFrames;
  if (a < 0) a = 0;
  // LBA 4400 gives a = 4550: 4550 / 4500 = 1 minute, 60 % 60 = 0 seconds, 4550 % 75 = 50 frames.
  return CdMsf{a / (60 * kCdFramesPerSecond), a / kCdFramesPerSecond % 60, a % kCdFramesPerSecond};
}

int MsfToLba(const CdMsf& msf) {
  return (msf.minute * 60 + msf.second) * kCdFramesPerSecond + msf.frame - kCdLeadInFrames;
}

FakeCdDrive::FakeCdDrive(std::vector<FakeCdTrack> tracks) : tracks_(std::move(tracks)) {
  // Toc also writes the lead-out at count + 1, so 99 tracks fill start_lba up to its last index,
  // 100.
  if (tracks_.size() > kCdMaxTracks) tracks_.resize(kCdMaxTracks);
}

int16_t FakeCdDrive::DigitalSample(int64_t s, int channel) {
  // For s from 0 up this stays within -10000..9999, so the negated right channel fits 16 bits too.
  const int left = static_cast<int>(s % 20000) - 10000;
  return static_cast<int16_t>(channel ? -left : left);
}

void FakeCdDrive::InsertDisc(std::vector<FakeCdTrack> tracks) {
  if (tracks.size() > kCdMaxTracks) tracks.resize(kCdMaxTracks);
  std::lock_guard<std::mutex> lock(mutex_);
  tracks_ = std::move(tracks);
  door_open = false;
  state_ = CdPlayState::kIdle;
}

void FakeCdDrive::RemoveDisc() {
  std::lock_guard<std::mutex> lock(mutex_);
  tracks_.clear();
  door_open = true;
  state_ = CdPlayState::kIdle;
}

void FakeCdDrive::AdvanceMs(int ms) {
  if (state_ != CdPlayState::kPlaying || ms <= 0) return;
  elapsed_ms_ += ms;
  // Worked out from the whole time since Play, so short steps lose nothing to rounding: two of 10
  // ms give 20 * 75 / 1000 = 1 frame, where adding each step's own result would give 0.
  int64_t at = position_at_start_ + elapsed_ms_ * kCdFramesPerSecond / 1000;
  if (at >= end_) {
    position_ = end_;
    state_ = CdPlayState::kCompleted;
  } else {
    position_ = static_cast<int>(at);
  }
}

void FakeCdDrive::FailPlayback() {
  if (state_ == CdPlayState::kPlaying) state_ = CdPlayState::kError;
}

// Lays the tracks end to end from LBA 0: lengths 300 and 200 give starts 0 and 300 and lead-out
// 500. It takes no lock itself, because ReadAudio calls it with mutex_ already held.
void FakeCdDrive::Toc(CdToc* out) const {
  *out = CdToc{};
  out->count = static_cast<int>(tracks_.size());
  int lba = 0;
  for (int t = 1; t <= out->count; ++t) {
    out->start_lba[t] = lba;
    out->audio[t] = tracks_[t - 1].audio;
    lba += tracks_[t - 1].frames;
  }
  out->start_lba[out->count + 1] = lba;
}

class FakeCdHandle : public CdDrive {
 public:
  explicit FakeCdHandle(FakeCdDrive* d) : d_(d) { d_->open_handles++; }
  ~FakeCdHandle() override { d_->open_handles--; }

  bool ReadToc(CdToc* out) override {
    if (d_->fail_toc || !MediaPresent()) return false;
    d_->Toc(out);
    return true;
  }
  bool Play(int from, int to) override {
    if (d_->fail_play || !MediaPresent()) return false;
    CdToc toc;
    d_->Toc(&toc);
    // The end is exclusive, so it may equal the lead-out; an empty range is refused.
    if (from < 0 || from >= to || to > toc.start_lba[toc.count + 1]) return false;
    d_->state_ = CdPlayState::kPlaying;
    d_->position_ = d_->position_at_start_ = from;
    d_->end_ = to;
    d_->elapsed_ms_ = 0;
    d_->plays++;
    d_->last_from = from;
    d_->last_to = to;
    return true;
  }
  bool Pause() override {
    // Pausing twice succeeds, but an idle, completed or failed play cannot be paused.
    if (d_->state_ != CdPlayState::kPlaying) return d_->state_ == CdPlayState::kPaused;
    d_->state_ = CdPlayState::kPaused;
    return true;
  }
  bool Stop() override {
    if (!MediaPresent()) return false;
    d_->state_ = CdPlayState::kIdle;
    return true;
  }
  bool ReadPosition(CdPosition* out) override {
    if (!MediaPresent()) return false;
    CdToc toc;
    d_->Toc(&toc);
    *out = CdPosition{};
    out->state = d_->state_;
    out->absolute_lba = d_->position_;
    // Finds the last track starting at or before the position: with starts 0 and 300, position 320
    // is track 2, relative 20. At the lead-out it stays on the last track.
    int t = 1;
    while (t < toc.count && toc.start_lba[t + 1] <= d_->position_) t++;
    out->track = t;
    out->relative_lba = d_->position_ - toc.start_lba[t];
    return true;
  }
  bool SetDoor(bool open) override {
    std::lock_guard<std::mutex> lock(d_->mutex_);
    if (open) {
      // Opening the door ends the play but keeps the disc, which is present again once the door
      // closes.
      d_->state_ = CdPlayState::kIdle;
      d_->door_open = true;
    } else {
      d_->door_open = false;
    }
    return true;
  }
  bool MediaPresent() override { return d_->disc_present() && !d_->door_open; }
  bool GetVolume(uint32_t* out) override {
    if (!d_->has_volume) return false;
    *out = d_->volume;
    return true;
  }
  bool SetVolume(uint32_t value) override {
    if (!d_->has_volume) return false;
    d_->volume = value > 65535 ? 65535 : value;
    return true;
  }
  bool ReadAudio(int lba, int frames, int16_t* out) override {
    std::lock_guard<std::mutex> lock(d_->mutex_);
    if (!d_->digital || d_->tracks_.empty() || d_->door_open || lba < 0 || frames <= 0) return false;
    CdToc toc;
    d_->Toc(&toc);
    if (lba + frames > toc.start_lba[toc.count + 1]) return false;
    // One bad frame fails the whole read before out is touched: with 100 set, frames 90 to 99 can
    // be read, 90 to 100 cannot.
    if (d_->fail_reads_from >= 0 && lba + frames > d_->fail_reads_from) return false;
    d_->reads++;
    for (int64_t i = 0; i < int64_t{frames} * kCdSamplesPerFrame; ++i) {
      // Samples depend only on the disc address, so adjoining reads join without a seam.
      const int64_t s = int64_t{lba} * kCdSamplesPerFrame + i;
      out[2 * i] = FakeCdDrive::DigitalSample(s, 0);
      out[2 * i + 1] = FakeCdDrive::DigitalSample(s, 1);
    }
    return true;
  }

 private:
  FakeCdDrive* d_;
};

void InstallFakeCdDrive(FakeCdDrive* drive) { g_fake = drive; }

// A folder of track files comes first: it is what the player put there to be heard.
std::vector<std::string> ListCdDrives(int max) {
  if (g_fake != nullptr) return max > 0 ? std::vector<std::string>{"fake"} : std::vector<std::string>{};
  std::vector<std::string> names;
  const std::string folder = CdTrackFolderDriveName();
  if (!folder.empty() && max > 0) names.push_back(folder);
  // The folder uses up one of the max places.
  for (std::string& n : ListLinuxCdDrives(max - static_cast<int>(names.size()))) names.push_back(std::move(n));
  return names;
}

std::unique_ptr<CdDrive> OpenCdDrive(const std::string& name) {
  if (g_fake != nullptr) {
    if (name != "fake" || g_fake->fail_open) return nullptr;
    return std::make_unique<FakeCdHandle>(g_fake);
  }
  // The folder's name is empty when there is no such drive, so an empty request must not match it.
  if (!name.empty() && name == CdTrackFolderDriveName()) return OpenCdTrackFolder();
  return OpenLinuxCdDrive(name);
}
