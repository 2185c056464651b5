// File searches, folders, file operations, attributes and times. Search records and system times
// keep the published 32-bit layouts that scripts read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/path.h"
#include "script/vm/builtins.h"
#include "script/vm/builtins_args.h"
#include "shell/config.h"
#include "shell/services.h"

using namespace builtin_args;

namespace {

constexpr uint32_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrDirectory = 0x10, kAttrArchive = 0x20;

#pragma pack(push, 4)
// Two 32-bit halves instead of one 64-bit number, so the structure needs only 4-byte alignment.
struct FileTime {
  uint32_t low, high;
};
// Copied to script memory byte for byte, so its layout must not change; the asserts below pin it.
// The fields end at 304 + 14 = 318 bytes, and alignment to 4 pads that to 320.
struct FindData {
  uint32_t attributes;
  FileTime created, accessed, written;
  uint32_t size_high, size_low;
  uint32_t reserved0, reserved1;
  char name[260];
  char alternate_name[14];
};
#pragma pack(pop)
static_assert(offsetof(FindData, created) == 4 && offsetof(FindData, accessed) == 12);
static_assert(offsetof(FindData, written) == 20 && offsetof(FindData, size_high) == 28);
static_assert(offsetof(FindData, size_low) == 32 && offsetof(FindData, name) == 44);
static_assert(offsetof(FindData, alternate_name) == 304 && sizeof(FindData) == 320);

struct SystemTime {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};
static_assert(sizeof(SystemTime) == 16);

// The names are collected once when the search starts; next is the index of the first one not yet
// tried. From Add until bi_find_close the handle table holds the object.
struct Search {
  std::string host_dir;
  std::vector<std::string> names;
  size_t next;
};

HandleTable<Search> g_searches;

// 100-nanosecond ticks since 1601 (UTC).
FileTime ToFileTime(const timespec& ts) {
  // The constant is the number of seconds from 1601 to 1970. Unix time 0 gives 116444736000000000
  // ticks, split into high 0x019DB1DE and low 0xD53E8000.
  uint64_t ticks = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull + ts.tv_nsec / 100;
  return FileTime{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// Name must be the bare file name, since a leading dot is what makes a file hidden; "." and ".."
// are excepted. Read-only follows the owner's write bit, whoever runs the program.
uint32_t Attributes(const std::string& name, const struct stat& st) {
  uint32_t a = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= kAttrHidden;
  return a;
}

// Fills the search record of names[index]; false when the entry vanished meanwhile.
bool FillRecord(const Search& s, size_t index, VmAddr out) {
  const std::string& name = s.names[index];
  struct stat st;
  // stat follows links, so a link whose target is gone counts as vanished too.
  if (stat((s.host_dir + name).c_str(), &st) != 0) return false;
  FindData d{};
  d.attributes = Attributes(name, st);
  d.created = ToFileTime(st.st_mtim);
  d.accessed = ToFileTime(st.st_atim);
  d.written = ToFileTime(st.st_mtim);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  // Example: a file of 5368709120 bytes gives high 1 and low 0x40000000.
  d.size_high = static_cast<uint32_t>(size >> 32);
  d.size_low = static_cast<uint32_t>(size);
  std::string engine_name = Utf8ToSjis(name);
  // The record was zeroed and the last byte is left alone, so the name is always terminated; it is
  // cut at 259 bytes.
  std::strncpy(d.name, engine_name.c_str(), sizeof d.name - 1);
  return VmWrite(out, &d, sizeof d);
}

// Next record of the search that still exists; false at the end.
bool Advance(Search* s, VmAddr out, bool* fault) {
  *fault = false;
  while (s->next < s->names.size()) {
    size_t i = s->next++;
    // Tested before the record is filled, because Advance takes a false from FillRecord as a
    // vanished entry and would skip through the whole list on a bad address.
    if (!VmValid(out, sizeof(FindData))) {
      *fault = true;
      return false;
    }
    if (FillRecord(*s, i, out)) return true;
  }
  return false;
}

std::string HostOf(const char* sjis) { return ResolvePath(sjis); }

// Appends a '\' when the folder text lacks a final separator; writes buf; returns the length.
int32_t WriteFolder(VmAddr buf, std::string path) {
  // An empty or overlong path returns 0 and leaves the buffer as it was.
  if (path.empty() || path.size() >= 260) return 0;
  char last = path.back();
  if (last != '\\' && last != '/') path += '\\';
  if (!VmWrite(buf, path.c_str(), static_cast<uint32_t>(path.size() + 1))) return Fault();
  return static_cast<int32_t>(path.size());
}

bool CopyContents(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return false;
  FILE* out = std::fopen(to.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    if (std::fwrite(buffer, 1, n, out) != n) ok = false;
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  // fclose writes out what is still buffered, so a full disk may show up only here.
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

// Checked by hand because mktime would quietly carry a date such as 31 April into the next month.
// The weekday is not tested.
bool ValidSystemTime(const SystemTime& t) {
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || t.day > kDays[t.month - 1] || t.hour > 23 || t.minute > 59 || t.second > 59 ||
      t.milliseconds > 999)
    return false;
  // The table allows 29 February in any year; this takes it back for common years: 2000 is a leap
  // year, 1900 is not.
  bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  return !(t.month == 2 && t.day == 29 && !leap);
}

// Gives local time, unlike the UTC ticks in search records. Milliseconds are cut, not rounded:
// 1999999 ns gives 1.
SystemTime ToSystemTime(const timespec& ts) {
  struct tm tm;
  time_t sec = ts.tv_sec;
  localtime_r(&sec, &tm);
  return SystemTime{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
                    static_cast<uint16_t>(tm.tm_wday), static_cast<uint16_t>(tm.tm_mday),
                    static_cast<uint16_t>(tm.tm_hour), static_cast<uint16_t>(tm.tm_min),
                    static_cast<uint16_t>(tm.tm_sec), static_cast<uint16_t>(ts.tv_nsec / 1000000)};
}

// The reverse of ToSystemTime, reading the fields as local time and ignoring the weekday.
timespec FromSystemTime(const SystemTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // A negative value makes mktime work out itself whether daylight saving time applies on that
  // date.
  tm.tm_isdst = -1;
  return timespec{mktime(&tm), static_cast<long>(t.milliseconds) * 1000000};
}

// Declares the string and may return from the enclosing function: a null argument gives 0, while
// an address that yields no string is a fault. It needs args in scope.
#define STR_ARG(var, i)                         \
  const char* var = Str(ArgA(args, i));         \
  if (!var) return args[i] ? Fault() : 0;

}  // namespace

// Returns a handle for bi_find_next, or -1 when nothing matches. The first record is written
// before the handle is made, so a search that fails here takes no place in the table.
int32_t bi_find_first(int32_t* args) {
  STR_ARG(pattern, 0);
  auto* s = new Search;
  s->names = FindPathMatches(pattern, &s->host_dir);
  s->next = 0;
  bool fault;
  if (!Advance(s, ArgA(args, 1), &fault)) {
    delete s;
    return fault ? Fault() : -1;
  }
  return g_searches.Add(s);
}

// Returns 0 for an unknown handle as well as at the end. Reaching the end does not free the
// search; that takes bi_find_close.
int32_t bi_find_next(int32_t* args) {
  Search* s = g_searches.Get(args[0]);
  if (!s) return 0;
  bool fault;
  if (Advance(s, ArgA(args, 1), &fault)) return 1;
  return fault ? Fault() : 0;
}

int32_t bi_find_close(int32_t* args) {
  Search* s = g_searches.Remove(args[0]);
  if (!s) return 0;
  delete s;
  return 1;
}

int32_t bi_dir_getpath(int32_t* args) {
  VmAddr buf = ArgA(args, 1);
  if (!buf) return 0;
  // Leaves an empty string if the lookup below fails, and catches a bad address early.
  if (!VmStore8(buf, 0)) return Fault();
  // The Windows and system folders ('$', '%') have no counterpart here.
  int id = args[0];
  if (id == '$' || id == '%') return 0;
  char path[520] = {};
  if (!GetSpecialFolderPath(g_frame_hwnd, id, path)) return 0;
  return WriteFolder(buf, path);
}

int32_t bi_dir_getcur(int32_t* args) {
  VmAddr buf = ArgA(args, 0);
  if (!buf) return 0;
  return WriteFolder(buf, GetCurrentDir());
}

int32_t bi_dir_setcur(int32_t* args) {
  STR_ARG(path, 0);
  if (!SetCurrentDir(path)) return 0;
  // Relative paths now lead elsewhere, so cached results no longer hold; a failed change leaves
  // them valid.
  InvalidatePathCache();
  return 1;
}

int32_t bi_dir_create(int32_t* args) {
  STR_ARG(path, 0);
  bool ok = MakeDirectory(path);
  InvalidatePathCache();
  return ok ? 1 : 0;
}

int32_t bi_dir_delete(int32_t* args) {
  STR_ARG(path, 0);
  // rmdir removes only an empty folder.
  bool ok = rmdir(HostOf(path).c_str()) == 0;
  InvalidatePathCache();
  return ok ? 1 : 0;
}

// A nonzero third argument forbids replacing an existing file. Folders are refused on either side.
int32_t bi_file_copy(int32_t* args) {
  STR_ARG(src, 0);
  STR_ARG(dst, 1);
  std::string from = HostOf(src), to = HostOf(dst);
  struct stat st, dst_st;
  if (stat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  bool exists = stat(to.c_str(), &dst_st) == 0;
  if (exists && (args[2] || S_ISDIR(dst_st.st_mode))) return 0;
  if (exists && !(dst_st.st_mode & S_IWUSR)) return 0;  // a read-only target is not replaced
  // Copied beside the target first, so a failure never leaves a half-written file.
  std::string temp = to + ".copy-tmp";
  bool ok = CopyContents(from, temp);
  if (ok) {
    // Times and mode are set while the copy still has its temporary name, so the target appears
    // complete in one step. The rename stays within one folder and therefore within one file
    // system.
    timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, temp.c_str(), times, 0);
    chmod(temp.c_str(), st.st_mode & 07777);
    ok = std::rename(temp.c_str(), to.c_str()) == 0;
  }
  if (!ok) std::remove(temp.c_str());
  InvalidatePathCache();
  return ok ? 1 : 0;
}

int32_t bi_file_move(int32_t* args) {
  STR_ARG(src, 0);
  STR_ARG(dst, 1);
  std::string from = HostOf(src), to = HostOf(dst);
  struct stat st;
  // lstat does not follow links, so even a dangling link at the target counts as existing and is
  // kept.
  if (stat(from.c_str(), &st) != 0 || lstat(to.c_str(), &st) == 0) return 0;  // never replaces
  bool ok = std::rename(from.c_str(), to.c_str()) == 0;
  // Only files are copied; a folder that cannot be renamed makes the move fail.
  if (!ok && !S_ISDIR(st.st_mode)) {
    // Across file systems: copy, then remove the original.
    ok = CopyContents(from, to) && std::remove(from.c_str()) == 0;
  }
  InvalidatePathCache();
  return ok ? 1 : 0;
}

int32_t bi_file_delete(int32_t* args) {
  STR_ARG(path, 0);
  std::string host = HostOf(path);
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  bool ok = unlink(host.c_str()) == 0;
  InvalidatePathCache();
  return ok ? 1 : 0;
}

// The path may be a pattern, in which case the first match counts. A missing file and an empty one
// both give 0.
int32_t bi_file_size(int32_t* args) {
  STR_ARG(path, 0);
  std::string dir;
  std::vector<std::string> names = FindPathMatches(path, &dir);
  if (names.empty()) return 0;
  struct stat st;
  if (stat((dir + names[0]).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  // Keeps the low 32 bits, so 3221225472 bytes come back as -1073741824.
  return static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
}

int32_t bi_file_check(int32_t* args) {
  STR_ARG(path, 0);
  return FileExists(path);
}

int32_t bi_file_getattr(int32_t* args) {
  const char* path = Str(ArgA(args, 0));
  // Written out instead of using STR_ARG because failure is -1 here, not 0.
  if (!path) return args[0] ? Fault() : -1;
  std::string host = HostOf(path);
  struct stat st;
  if (!*path || stat(host.c_str(), &st) != 0) return -1;
  size_t slash = host.find_last_of('/');
  // Drops the folder part, since the hidden test looks at the first character of the name.
  return static_cast<int32_t>(Attributes(slash == std::string::npos ? host : host.substr(slash + 1), st));
}

int32_t bi_file_setattr(int32_t* args) {
  STR_ARG(path, 0);
  std::string host = HostOf(path);
  struct stat st;
  if (!*path || stat(host.c_str(), &st) != 0) return 0;
  // Only the read-only bit has a meaning here; the others are accepted and ignored.
  mode_t mode = st.st_mode & 07777;
  // Setting read-only removes write permission for everyone, clearing it restores only the
  // owner's: mode 0666 becomes 0444 and then 0644.
  if (args[1] & kAttrReadOnly) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else mode |= S_IWUSR;
  return chmod(host.c_str(), mode) == 0 ? 1 : 0;
}

// Fills up to three records in the order created, accessed, written; a null address skips that
// one. All addresses are checked first, so a fault leaves none of them written.
int32_t bi_file_gettime(int32_t* args) {
  STR_ARG(path, 0);
  for (int i = 1; i <= 3; ++i)
    if (args[i] && !VmValid(ArgA(args, i), sizeof(SystemTime))) return Fault();
  int fd = open(HostOf(path).c_str(), O_RDONLY);
  if (fd < 0) return 0;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);  // files only, as the classic open
  close(fd);
  if (!ok) return 0;
  // Creation times are not kept by every file system; the last write stands in for it.
  const timespec* times[3] = {&st.st_mtim, &st.st_atim, &st.st_mtim};
  for (int i = 0; i < 3; ++i) {
    if (!args[i + 1]) continue;
    SystemTime t = ToSystemTime(*times[i]);
    VmWrite(ArgA(args, i + 1), &t, sizeof t);
  }
  return 1;
}

// Reads and checks all the given times before opening the file, so a bad one changes nothing. The
// creation time must be valid too, although it is not stored.
int32_t bi_file_settime(int32_t* args) {
  STR_ARG(path, 0);
  SystemTime t[3];
  for (int i = 0; i < 3; ++i) {
    if (args[i + 1] && !VmRead(ArgA(args, i + 1), &t[i], sizeof t[i])) return Fault();
    if (args[i + 1] && !ValidSystemTime(t[i])) return 0;
  }
  int fd = open(HostOf(path).c_str(), O_WRONLY);
  if (fd < 0) return 0;
  // The creation time cannot be set here and is accepted unchanged.
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  // The script passes created, accessed, written, but futimens takes access first, then
  // modification. A null argument leaves UTIME_OMIT in place, and that time stays unchanged.
  if (args[2]) times[0] = FromSystemTime(t[1]);
  if (args[3]) times[1] = FromSystemTime(t[2]);
  bool ok = futimens(fd, times) == 0;
  close(fd);
  return ok ? 1 : 0;
}
