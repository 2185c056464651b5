// A folder of track files standing in for a CD drive holding that disc.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/cd_drive.h"
#include "platform/cd_track_file.h"

namespace {

struct FolderDisc {
  std::string dir;
  std::vector<std::string> paths;  // [t - 1]: the file of track t, empty for a data track
  CdToc toc;
};

// The folder is scanned on a thread of its own: a track file is opened to learn its length, and
// however a file misbehaves the engine's start does not wait for it.
std::mutex g_folder_mutex;
std::condition_variable g_scan_done;
std::string g_folder;
bool g_listed = false;  // the folder names track files
bool g_scanning = false;
std::atomic<bool> g_cancel{false};
std::shared_ptr<const FolderDisc> g_disc;  // the scan of g_folder; null when it holds no track

// Declared last, so a scan still running at exit ends before what it writes to goes.
struct Scanner {
  std::thread thread;
  void Stop() {
    g_cancel.store(true);
    if (thread.joinable()) thread.join();
    g_cancel.store(false);
  }
  ~Scanner() { Stop(); }
} g_scanner;

// "trackNN.ext" with a two-digit number 01..99 and one of the extensions, in any case; 0 otherwise.
// The rank orders the extensions when one number has several files.
int TrackNumber(const char* name, int* rank) {
  static const char* const kExtensions[] = {"ogg", "wav", "flac", "mp3"};
  if (strncasecmp(name, "track", 5) != 0 || !std::isdigit(static_cast<unsigned char>(name[5])) ||
      !std::isdigit(static_cast<unsigned char>(name[6])) || name[7] != '.') {
    return 0;
  }
  for (int i = 0; i < 4; ++i) {
    if (strcasecmp(name + 8, kExtensions[i]) == 0) {
      *rank = i;
      return (name[5] - '0') * 10 + (name[6] - '0');
    }
  }
  return 0;
}

// The best file name of each track number (empty: none); false when the folder cannot be read.
bool ListTrackFiles(const std::string& dir, std::vector<std::string>* best) {
  best->assign(kCdMaxTracks + 1, std::string());
  if (dir.empty()) return false;
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  int best_rank[kCdMaxTracks + 1];
  std::fill(std::begin(best_rank), std::end(best_rank), 99);
  while (dirent* e = readdir(d)) {
    int rank = 0;
    const int t = TrackNumber(e->d_name, &rank);
    if (t >= 1 && t <= kCdMaxTracks && rank < best_rank[t]) {
      best_rank[t] = rank;
      (*best)[t] = e->d_name;
    }
  }
  closedir(d);
  return true;
}

// Opens every listed file for its length. A file that cannot be used (not a regular file, not
// decodable, a length it cannot hold) is a data track, as an unreadable track would be.
std::shared_ptr<const FolderDisc> ScanFolder(const std::string& dir, const std::vector<std::string>& best) {
  auto disc = std::make_shared<FolderDisc>();
  disc->dir = dir;
  int last = 0;
  int64_t frames[kCdMaxTracks + 1] = {};
  const std::string base = dir.back() == '/' ? dir : dir + "/";
  for (int t = 1; t <= kCdMaxTracks && !g_cancel.load(); ++t) {
    if (best[t].empty()) continue;
    auto file = OpenCdTrackFile(base + best[t]);
    if (!file) continue;
    frames[t] = (file->samples() + kCdSamplesPerFrame - 1) / kCdSamplesPerFrame;
    last = t;
    if (disc->paths.size() < static_cast<size_t>(t)) disc->paths.resize(t);
    disc->paths[t - 1] = base + best[t];
  }
  if (last == 0 || g_cancel.load()) return nullptr;
  disc->paths.resize(last);
  disc->toc.count = last;
  int64_t lba = 0;
  for (int t = 1; t <= last; ++t) {
    disc->toc.start_lba[t] = static_cast<int>(lba);
    disc->toc.audio[t] = !disc->paths[t - 1].empty();
    lba += frames[t];
  }
  disc->toc.start_lba[last + 1] = static_cast<int>(lba);
  return disc;
}

std::shared_ptr<const FolderDisc> CurrentDisc() {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  return g_disc;
}

class FolderCdDrive : public CdDrive {
 public:
  // While the folder is scanned the drive holds no disc yet, as a drive still reading one.
  bool ReadToc(CdToc* out) override {
    if (!Disc()) return false;
    *out = disc_->toc;
    return true;
  }
  // No output of its own: it is only ever heard through digital reads.
  bool Play(int, int) override { return false; }
  bool Pause() override { return false; }
  bool Stop() override { return true; }
  bool ReadPosition(CdPosition*) override { return false; }
  bool SetDoor(bool) override { return true; }
  bool MediaPresent() override { return Disc(); }
  bool GetVolume(uint32_t*) override { return false; }
  bool SetVolume(uint32_t) override { return false; }

  bool ReadAudio(int lba, int frames, int16_t* out) override {
    if (!Disc()) return false;
    const CdToc& toc = disc_->toc;
    if (lba < 0 || frames <= 0 || lba + frames > toc.start_lba[toc.count + 1]) return false;
    while (frames > 0) {
      int t = 1;
      while (t < toc.count && toc.start_lba[t + 1] <= lba) ++t;
      if (!toc.audio[t]) return false;
      const int n = std::min(frames, toc.start_lba[t + 1] - lba);
      if (t != open_track_) {
        file_ = OpenCdTrackFile(disc_->paths[t - 1]);
        open_track_ = file_ ? t : 0;
        if (!file_) return false;
      }
      if (!file_->Read(int64_t{lba - toc.start_lba[t]} * kCdSamplesPerFrame, n * kCdSamplesPerFrame, out)) return false;
      out += 2 * n * kCdSamplesPerFrame;
      lba += n;
      frames -= n;
    }
    return true;
  }

 private:
  bool Disc() {
    if (!disc_) disc_ = CurrentDisc();
    return disc_ != nullptr;
  }

  std::shared_ptr<const FolderDisc> disc_;
  int open_track_ = 0;
  std::unique_ptr<CdTrackFile> file_;
};

}  // namespace

void SetCdTrackFolder(const std::string& host_dir) {
  // A scan of the folder set before gives up between two files.
  g_scanner.Stop();
  std::vector<std::string> best;
  const bool listed = ListTrackFiles(host_dir, &best) &&
                      std::any_of(best.begin(), best.end(), [](const std::string& n) { return !n.empty(); });
  {
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    g_folder = host_dir;
    g_listed = listed;
    g_scanning = listed;
    g_disc = nullptr;
  }
  g_scan_done.notify_all();
  if (!listed) return;
  g_scanner.thread = std::thread([host_dir, best = std::move(best)] {
    auto disc = ScanFolder(host_dir, best);
    {
      std::lock_guard<std::mutex> lock(g_folder_mutex);
      g_disc = std::move(disc);
      g_scanning = false;
    }
    g_scan_done.notify_all();
  });
}

bool CdTrackFolderScanning() {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  return g_scanning;
}

void WaitCdTrackFolderScan() {
  std::unique_lock<std::mutex> lock(g_folder_mutex);
  g_scan_done.wait(lock, [] { return !g_scanning; });
}

std::string CdTrackFolderDriveName() {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  return g_listed && (g_scanning || g_disc) ? "folder:" + g_folder : std::string();
}

std::unique_ptr<CdDrive> OpenCdTrackFolder() {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  if (!g_listed || (!g_scanning && !g_disc)) return nullptr;
  return std::make_unique<FolderCdDrive>();
}
