// What the file and directory builtins ask of the host file system beyond reading and writing
// streams: a file's kind, size, permissions and times, removing files and folders, and local time.
// Paths are host (UTF-8) paths, already resolved.
#pragma once

#include <cstdint>
#include <string>

struct HostTime {
  int64_t seconds = 0;  // since 1970-01-01 UTC
  int32_t nanoseconds = 0;
};

struct HostFileInfo {
  bool is_folder = false;
  bool owner_writable = false;
  uint32_t permissions = 0;  // the 12 mode bits
  int64_t size = 0;
  HostTime accessed, written;
};

// False when the path names nothing.
bool GetHostFileInfo(const std::string& path, HostFileInfo* info);

// True when this process may open the file for reading.
bool HostFileReadable(const std::string& path);
// True when anything, even a link to nothing, stands at the path.
bool HostPathTaken(const std::string& path);

bool RemoveHostFile(const std::string& path);    // a file, never a folder
bool RemoveHostFolder(const std::string& path);  // an empty folder
// Sets or clears every write bit (clearing keeps read and execute bits; setting sets the owner's).
bool SetHostFileReadOnly(const std::string& path, bool read_only);
bool SetHostFilePermissions(const std::string& path, uint32_t permissions);
// Null leaves that time as it is. Only files this process may write are changed.
bool SetHostFileTimes(const std::string& path, const HostTime* accessed, const HostTime* written);

// Calendar fields in the local time zone (month 1-12, weekday 0 = Sunday).
struct LocalTime {
  int year, month, weekday, day, hour, minute, second;
};
void ToLocalTime(int64_t seconds, LocalTime* out);
int64_t FromLocalTime(const LocalTime& t);  // weekday ignored; daylight saving worked out
