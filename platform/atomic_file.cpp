#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/path.h"

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The new file takes the old one's permissions, or the usual ones for a new file.
void SetModeLikeTarget(int fd, const std::string& target) {
  mode_t mode = 0666;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode &= ~mask;
  }
  if (fchmod(fd, mode) != 0) {
    // The file keeps mkstemp's private mode; its contents are still right.
  }
}

// When this process started (taken at load): a temporary of ours older than that was left by a
// process that died during a write.
const timespec g_process_start = [] {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}();

constexpr char kTempLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ".NAME." followed by the six letters mkstemp puts in place of XXXXXX.
bool IsTempNameOf(const char* entry, const std::string& name) {
  const size_t n = std::strlen(entry);
  if (n != name.size() + 8 || entry[0] != '.' || std::memcmp(entry + 1, name.data(), name.size()) != 0 ||
      entry[name.size() + 1] != '.')
    return false;
  for (size_t i = name.size() + 2; i < n; ++i)
    if (!std::strchr(kTempLetters, entry[i])) return false;
  return true;
}

// Removes temporaries of the same target left by earlier processes killed during a write.
void RemoveStaleTemporaries(const std::string& prefix, const std::string& name) {
  const std::string folder = prefix.empty() ? "." : prefix;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (!IsTempNameOf(e->d_name, name)) continue;
    const std::string path = (prefix.empty() ? std::string() : prefix) + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool older = st.st_mtim.tv_sec < g_process_start.tv_sec ||
                       (st.st_mtim.tv_sec == g_process_start.tv_sec && st.st_mtim.tv_nsec < g_process_start.tv_nsec);
    if (older) unlink(path.c_str());
  }
  closedir(dir);
}

void SyncFolder(const std::string& folder) {
  int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  fsync(dfd);
  close(dfd);
}

}  // namespace

bool OpenAtomicFile(AtomicFile* file, const std::string& host_path) {
  if (file == nullptr || host_path.empty()) return false;
  file->path = host_path;
  file->f = nullptr;
  size_t slash = host_path.rfind('/');
  std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  std::string prefix = slash == std::string::npos ? std::string() : host_path.substr(0, slash + 1);
  RemoveStaleTemporaries(prefix, name);
  std::string temp = prefix + "." + name + ".XXXXXX";
  std::vector<char> buf(temp.begin(), temp.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) return false;
  file->temp_path = buf.data();
  SetModeLikeTarget(fd, host_path);
  file->f = fdopen(fd, "wb");
  if (file->f == nullptr) {
    close(fd);
    unlink(file->temp_path.c_str());
    return false;
  }
  return true;
}

bool CommitAtomicFile(AtomicFile* file) {
  if (file == nullptr || file->f == nullptr) return false;
  bool ok = std::fflush(file->f) == 0 && !std::ferror(file->f) && fsync(fileno(file->f)) == 0;
  ok = std::fclose(file->f) == 0 && ok;
  file->f = nullptr;
  if (ok && rename(file->temp_path.c_str(), file->path.c_str()) == 0) {
    SyncFolder(FolderOf(file->path));
    InvalidatePathCache();
    return true;
  }
  const int error = errno;  // what the caller reports, not the clean-up's
  unlink(file->temp_path.c_str());
  errno = error;
  return false;
}

void AbortAtomicFile(AtomicFile* file) {
  if (file == nullptr) return;
  const int error = errno;
  if (file->f) std::fclose(file->f);
  file->f = nullptr;
  if (!file->temp_path.empty()) unlink(file->temp_path.c_str());
  errno = error;
}

bool WriteFileAtomically(const std::string& host_path, const void* data, size_t size) {
  AtomicFile file;
  if (!OpenAtomicFile(&file, host_path)) return false;
  if (size > 0 && std::fwrite(data, 1, size, file.f) != size) {
    AbortAtomicFile(&file);
    return false;
  }
  return CommitAtomicFile(&file);
}
