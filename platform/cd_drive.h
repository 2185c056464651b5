// A CD-ROM drive that plays audio tracks through its own output (the sound card's CD line) or
// reads them digitally, a folder of track files standing in for a drive, and a scripted stand-in
// for tests.
//
// Addresses are logical block addresses (LBA, 75 frames a second, 0 at the start of the program
// area); the drive's own minute:second:frame addresses are the LBA plus a 2-second lead-in.
// Every call is made on one thread (the UI thread); a handle is one open of the device.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr int kCdFramesPerSecond = 75;
constexpr int kCdLeadInFrames = 150;
constexpr int kCdMaxTracks = 99;
// Digital audio: 16-bit stereo at 44,100 Hz, 588 samples to a frame.
constexpr int kCdSampleRate = 44100;
constexpr int kCdSamplesPerFrame = kCdSampleRate / kCdFramesPerSecond;

struct CdMsf {
  int minute, second, frame;
};
CdMsf LbaToMsf(int lba);  // absolute drive address of an LBA (lead-in added)
int MsfToLba(const CdMsf& msf);

// The disc's table of contents: tracks numbered 1..count.
struct CdToc {
  int count = 0;
  int start_lba[kCdMaxTracks + 2] = {};  // [1..count]; [count + 1] is the lead-out
  bool audio[kCdMaxTracks + 1] = {};     // [1..count]
};

enum class CdPlayState {
  kIdle,  // nothing played since the last stop (or the drive cannot tell)
  kPlaying,
  kPaused,
  kCompleted,  // the last play reached its end address
  kError,      // the last play stopped on an error
};

struct CdPosition {
  CdPlayState state = CdPlayState::kIdle;
  int track = 0;         // track under the head
  int relative_lba = 0;  // frames from that track's start
  int absolute_lba = 0;
};

class CdDrive {
 public:
  virtual ~CdDrive() = default;
  virtual bool ReadToc(CdToc* out) = 0;             // false without a readable disc
  virtual bool Play(int from_lba, int to_lba) = 0;  // plays [from, to)
  virtual bool Pause() = 0;
  virtual bool Stop() = 0;
  virtual bool ReadPosition(CdPosition* out) = 0;
  virtual bool SetDoor(bool open) = 0;
  virtual bool MediaPresent() = 0;
  // The drive's output volume, 0..65535.
  virtual bool GetVolume(uint32_t* out) = 0;
  virtual bool SetVolume(uint32_t value) = 0;
  // Digital read of audio frames [lba, lba + frames) as 16-bit stereo samples at 44,100 Hz
  // (kCdSamplesPerFrame to a frame). False when the drive cannot (a drive without digital audio,
  // a data track, no disc). Unlike the other calls it may run on a thread of its own, on a handle
  // of its own.
  virtual bool ReadAudio(int lba, int frames, int16_t* out) {
    (void)lba, (void)frames, (void)out;
    return false;
  }
};

// A folder of track files standing in for a drive with that disc: "trackNN.ogg" (or .wav, .flac,
// .mp3), NN the track's number on the disc in two digits. Tracks without a file are data tracks
// of no length. Set to the host path of the folder (empty: none); it is listed first among the
// drives when it names track files. The files are opened on a thread of the folder's own: until
// that scan ends the drive holds no disc, and when it finds no usable track it is no drive.
void SetCdTrackFolder(const std::string& host_dir);
bool CdTrackFolderScanning();
void WaitCdTrackFolderScan();
// The folder drive's name in the list, and opening it.
std::string CdTrackFolderDriveName();
std::unique_ptr<CdDrive> OpenCdTrackFolder();

// Names of the CD-ROM drives of this machine (device paths), at most max of them.
std::vector<std::string> ListCdDrives(int max);
// Opens a drive named by ListCdDrives; null when it cannot be opened or is no CD drive.
std::unique_ptr<CdDrive> OpenCdDrive(const std::string& name);

// The Linux backend (kernel CD-ROM ioctls); ListCdDrives/OpenCdDrive use it unless a fake is in.
std::vector<std::string> ListLinuxCdDrives(int max);
std::unique_ptr<CdDrive> OpenLinuxCdDrive(const std::string& name);

// A drive with a scripted disc and a clock in the test's hand. While one is installed it is the
// machine's only drive (named "fake"); every handle opened on it shares its state.
struct FakeCdTrack {
  int frames;  // length
  bool audio;
};

class FakeCdDrive {
 public:
  explicit FakeCdDrive(std::vector<FakeCdTrack> tracks = {});

  // Disc and door, as a user would change them.
  void InsertDisc(std::vector<FakeCdTrack> tracks);
  void RemoveDisc();
  // Moves the clock on: a play in progress advances and may reach its end.
  void AdvanceMs(int ms);
  // The play in progress stops on a read error.
  void FailPlayback();

  // Digital reads: off, the drive plays through its own output only. On, ReadAudio gives sample s
  // of the disc (s = lba * 588 + i) as left = s % 20000 - 10000, right = -left.
  bool digital = false;
  static int16_t DigitalSample(int64_t s, int channel);
  // Digital reads from this disc frame on fail, as over a scratch (-1: none).
  int fail_reads_from = -1;
  int reads = 0;  // successful digital reads

  // Failures to inject: open, reading the table, play, the volume.
  bool fail_open = false;
  bool fail_toc = false;
  bool fail_play = false;
  bool has_volume = true;

  // What the drive is doing.
  uint32_t volume = 65535;
  bool door_open = false;
  int open_handles = 0;
  int plays = 0;  // successful Play calls
  int last_from = 0, last_to = 0;
  bool disc_present() const { return !tracks_.empty(); }
  CdPlayState state() const { return state_; }
  int position_lba() const { return position_; }

 private:
  friend class FakeCdHandle;
  mutable std::mutex mutex_;  // tracks_ and door_open against digital reads of another thread
  std::vector<FakeCdTrack> tracks_;
  CdPlayState state_ = CdPlayState::kIdle;
  int position_ = 0, end_ = 0;
  int64_t elapsed_ms_ = 0;  // since the play started from position_at_start_
  int position_at_start_ = 0;
  void Toc(CdToc* out) const;
};

// nullptr puts the machine's own drives back.
void InstallFakeCdDrive(FakeCdDrive* drive);
