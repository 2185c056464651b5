/*
 * Wraps POSIX calls on a path, turning each error into false, and converts between epoch seconds
 * and local calendar fields. No state is kept between calls. Symbolic links are followed except by
 * the lstat in HostPathTaken, by unlink and by rmdir, so a dangling link is taken yet has no info.
 */
#include "platform/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

bool GetHostFileInfo(const std::string& path, HostFileInfo* info) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  info->is_folder = S_ISDIR(st.st_mode);
  info->owner_writable = (st.st_mode & S_IWUSR) != 0;
  info->permissions = st.st_mode & 07777;
  info->size = static_cast<int64_t>(st.st_size);
  info->accessed = HostTime{static_cast<int64_t>(st.st_atim.tv_sec), static_cast<int32_t>(st.st_atim.tv_nsec)};
  info->written = HostTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int32_t>(st.st_mtim.tv_nsec)};
  return true;
}

bool HostFileReadable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

bool HostPathTaken(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool RemoveHostFile(const std::string& path) {
  struct stat st;
  // A link to a file passes this test and unlink then removes the link, not its target; a link to
  // a folder or to nothing is refused.
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

bool RemoveHostFolder(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool SetHostFileReadOnly(const std::string& path, bool read_only) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // 0664 becomes 0444 here; clearing read-only afterwards gives 0644, as group and other write
  // bits do not come back.
  if (read_only) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else mode |= S_IWUSR;
  return chmod(path.c_str(), mode) == 0;
}

bool SetHostFilePermissions(const std::string& path, uint32_t permissions) {
  return chmod(path.c_str(), static_cast<mode_t>(permissions & 07777)) == 0;
}

bool SetHostFileTimes(const std::string& path, const HostTime* accessed, const HostTime* written) {
  // The owner could set times even on a read-only file, so opening for writing enforces the
  // permission; it also refuses folders.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (accessed) times[0] = timespec{static_cast<time_t>(accessed->seconds), accessed->nanoseconds};
  if (written) times[1] = timespec{static_cast<time_t>(written->seconds), written->nanoseconds};
  bool ok = futimens(fd, times) == 0;
  close(fd);
  return ok;
}

void ToLocalTime(int64_t seconds, LocalTime* out) {
  struct tm tm {};
  time_t sec = static_cast<time_t>(seconds);
  localtime_r(&sec, &tm);
  *out = LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int64_t FromLocalTime(const LocalTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // A negative flag makes mktime decide on daylight saving. It also normalises fields out of
  // range: month 13 becomes January of the next year.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}
