// CD drives through the Linux kernel's CD-ROM ioctls.
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/cd_drive.h"
#include "platform/cd_track_file.h"

namespace {

// Owns the descriptor it is built with and closes it on destruction. Each operation is one or more
// ioctls, and a refused one comes back as false. The one thing remembered between calls is that a
// play has ended.
class LinuxCdDrive : public CdDrive {
 public:
  explicit LinuxCdDrive(int fd) : fd_(fd) {}
  ~LinuxCdDrive() override { close(fd_); }

  bool ReadToc(CdToc* out) override {
    cdrom_tochdr header{};
    if (ioctl(fd_, CDROMREADTOCHDR, &header) < 0) return false;
    int first = header.cdth_trk0, last = header.cdth_trk1;
    // Bounds the track numbers before they size the loop and index the arrays; a refusal up to
    // here leaves out untouched.
    if (first < 1 || last < first || last > kCdMaxTracks) return false;
    *out = CdToc{};
    out->count = last - first + 1;
    // Runs one step past the last track to fetch the lead-out, so a track's length can be had from
    // the next start. With tracks 1 to 12, count is 12 and start_lba[13] holds the lead-out.
    for (int i = 0; i <= out->count; ++i) {
      cdrom_tocentry entry{};
      entry.cdte_track = static_cast<uint8_t>(i < out->count ? first + i : CDROM_LEADOUT);
      entry.cdte_format = CDROM_LBA;
      if (ioctl(fd_, CDROMREADTOCENTRY, &entry) < 0) return false;
      out->start_lba[i + 1] = entry.cdte_addr.lba;
      if (i < out->count) out->audio[i + 1] = (entry.cdte_ctrl & CDROM_DATA_TRACK) == 0;
    }
    return true;
  }

  bool Play(int from, int to) override {
    // An empty or reversed range is refused before the drive is asked.
    if (from < 0 || from >= to) return false;
    CdMsf a = LbaToMsf(from), b = LbaToMsf(to);
    cdrom_msf msf{};
    msf.cdmsf_min0 = static_cast<uint8_t>(a.minute);
    msf.cdmsf_sec0 = static_cast<uint8_t>(a.second);
    msf.cdmsf_frame0 = static_cast<uint8_t>(a.frame);
    msf.cdmsf_min1 = static_cast<uint8_t>(b.minute);
    msf.cdmsf_sec1 = static_cast<uint8_t>(b.second);
    msf.cdmsf_frame1 = static_cast<uint8_t>(b.frame);
    if (ioctl(fd_, CDROMPLAYMSF, &msf) < 0) return false;
    // Cleared only once the drive accepts the play; a refused one leaves an earlier completion
    // standing.
    completed_ = false;
    return true;
  }

  bool Pause() override { return ioctl(fd_, CDROMPAUSE) >= 0; }

  bool Stop() override {
    // Cleared before the ioctl, so the completion is forgotten even if the drive refuses to stop.
    completed_ = false;
    return ioctl(fd_, CDROMSTOP) >= 0;
  }

  bool ReadPosition(CdPosition* out) override {
    cdrom_subchnl sub{};
    sub.cdsc_format = CDROM_LBA;
    if (ioctl(fd_, CDROMSUBCHNL, &sub) < 0) return false;
    *out = CdPosition{};
    // The drive reports the end of a play only once: keep it until the next play or stop.
    switch (sub.cdsc_audiostatus) {
      case CDROM_AUDIO_PLAY: out->state = CdPlayState::kPlaying; break;
      case CDROM_AUDIO_PAUSED: out->state = CdPlayState::kPaused; break;
      case CDROM_AUDIO_COMPLETED: completed_ = true; break;
      case CDROM_AUDIO_ERROR: out->state = CdPlayState::kError; break;
      default: break;
    }
    // Overrides whatever state the switch chose, so later polls still say completed after the
    // drive has gone back to reporting no status.
    if (completed_) out->state = CdPlayState::kCompleted;
    // Tracks are numbered from 1 here; the kernel reports the disc's own numbering.
    cdrom_tochdr header{};
    // If the header cannot be read, numbering is taken to start at 1. On a disc whose first track
    // is 5, the kernel's track 7 becomes 3.
    int first = ioctl(fd_, CDROMREADTOCHDR, &header) >= 0 && header.cdth_trk0 >= 1 ? header.cdth_trk0 : 1;
    out->track = sub.cdsc_trk - first + 1;
    out->relative_lba = sub.cdsc_reladdr.lba;
    out->absolute_lba = sub.cdsc_absaddr.lba;
    return true;
  }

  bool SetDoor(bool open) override {
    completed_ = false;
    return ioctl(fd_, open ? CDROMEJECT : CDROMCLOSETRAY) >= 0;
  }

  // Any other answer, such as an open tray, a drive not ready or a failed ioctl, counts as no
  // disc.
  bool MediaPresent() override { return ioctl(fd_, CDROM_DRIVE_STATUS, CDSL_CURRENT) == CDS_DISC_OK; }

  bool GetVolume(uint32_t* out) override {
    cdrom_volctrl vol{};
    if (ioctl(fd_, CDROMVOLREAD, &vol) < 0) return false;
    *out = (vol.channel0 + vol.channel1) / 2 * 257u;  // 0..255 -> 0..65535
    return true;
  }

  bool SetVolume(uint32_t value) override {
    // Clamped first so the quotient fits a byte. The division drops the remainder: 32768 becomes
    // 127, which GetVolume gives back as 32639.
    uint8_t v = static_cast<uint8_t>((value > 65535 ? 65535 : value) / 257);
    cdrom_volctrl vol{};
    vol.channel0 = vol.channel1 = v;
    return ioctl(fd_, CDROMVOLCTRL, &vol) >= 0;
  }

  // The kernel's read-audio request, a few frames at a time (drives refuse long requests).
  bool ReadAudio(int lba, int frames, int16_t* out) override {
    // A request for 60 frames goes out as 25, 25 and 10. If a later one fails, the result is false
    // though out already holds the earlier frames.
    constexpr int kMaxFramesPerRead = 25;
    while (frames > 0) {
      const int n = frames < kMaxFramesPerRead ? frames : kMaxFramesPerRead;
      cdrom_read_audio ra{};
      ra.addr.lba = lba;
      ra.addr_format = CDROM_LBA;
      ra.nframes = n;
      ra.buf = reinterpret_cast<uint8_t*>(out);
      if (ioctl(fd_, CDROMREADAUDIO, &ra) < 0) return false;
      out += 2 * n * kCdSamplesPerFrame;
      lba += n;
      frames -= n;
    }
    return true;
  }

 private:
  int fd_;
  // Set by ReadPosition, cleared by a successful Play and by any Stop or SetDoor.
  bool completed_ = false;
};

int OpenCdDevice(const char* path) {
  // O_NONBLOCK lets the open succeed with no disc in the drive.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // Only a CD-ROM driver answers this, so other kinds of file are turned away here.
  if (ioctl(fd, CDROM_GET_CAPABILITY, 0) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::vector<std::string> ListLinuxCdDrives(int max) {
  std::vector<std::string> names;
  for (int i = 0; i < 32 && static_cast<int>(names.size()) < max; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/sr%d", i);
    int fd = OpenCdDevice(path);
    // A gap in the numbering does not end the search.
    if (fd < 0) continue;
    close(fd);
    names.emplace_back(path);
  }
  return names;
}

std::unique_ptr<CdDrive> OpenLinuxCdDrive(const std::string& name) {
  if (name.empty()) return nullptr;
  int fd = OpenCdDevice(name.c_str());
  if (fd < 0) return nullptr;
  return std::make_unique<LinuxCdDrive>(fd);
}
