#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
  unlink(file->temp_path.c_str());
  return false;
}

void AbortAtomicFile(AtomicFile* file) {
  if (file == nullptr) return;
  if (file->f) std::fclose(file->f);
  file->f = nullptr;
  if (!file->temp_path.empty()) unlink(file->temp_path.c_str());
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
