// File searches, folders, file operations, attributes and times. Search records and system times
// keep the published 32-bit layouts that scripts read.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/file_info.h"
#include "platform/path.h"
#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"
#include "core/config.h"
#include "core/services.h"

using namespace builtin_args;

namespace {

constexpr uint32_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrDirectory = 0x10, kAttrArchive = 0x20;

#pragma pack(push, 4)
struct FileTime {
  uint32_t low, high;
};
// The last field ends at 304 + 14 = 318, and 4-byte alignment pads the record to 320. Scripts read
// these offsets directly, so no field may move or change size.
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

// The matching names are collected once, when the search starts; next is the index of the first
// name not yet tried.
struct Search {
  std::string host_dir;
  std::vector<std::string> names;
  size_t next;
};

HandleTable<Search> g_searches;

// 100-nanosecond ticks since 1601 (UTC).
FileTime ToFileTime(const HostTime& ts) {
  // 11644473600 is the number of seconds from 1601 to 1970. Second 0 of 1970 becomes
  // 116444736000000000 ticks, stored as high 0x019DB1DE and low 0xD53E8000.
  uint64_t ticks = (static_cast<uint64_t>(ts.seconds) + 11644473600ull) * 10000000ull + ts.nanoseconds / 100;
  return FileTime{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// Expects the bare name without its folder, because a leading dot is what marks an entry hidden:
// ".cfg" is hidden, while "." and ".." are not.
uint32_t Attributes(const std::string& name, const HostFileInfo& st) {
  uint32_t a = st.is_folder ? kAttrDirectory : kAttrArchive;
  if (!st.owner_writable) a |= kAttrReadOnly;
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= kAttrHidden;
  return a;
}

// Fills the search record of names[index]; false when the entry vanished meanwhile.
bool FillRecord(const Search& s, size_t index, VmAddr out) {
  const std::string& name = s.names[index];
  HostFileInfo st;
  if (!GetHostFileInfo(s.host_dir + name, &st)) return false;
  FindData d{};
  d.attributes = Attributes(name, st);
  d.created = ToFileTime(st.written);
  d.accessed = ToFileTime(st.accessed);
  d.written = ToFileTime(st.written);
  uint64_t size = st.is_folder ? 0 : static_cast<uint64_t>(st.size);
  // A file of 5 GiB (0x140000000 bytes) is stored as high 1 and low 0x40000000.
  d.size_high = static_cast<uint32_t>(size >> 32);
  d.size_low = static_cast<uint32_t>(size);
  std::string engine_name = HostPathToEngine(name);
  // At most 259 bytes are copied into the zeroed record, so a longer name is cut but still ends in
  // NUL.
  std::strncpy(d.name, engine_name.c_str(), sizeof d.name - 1);
  return VmWrite(out, &d, sizeof d);
}

// Next record of the search that still exists; false at the end.
bool Advance(Search* s, VmAddr out, bool* fault) {
  *fault = false;
  while (s->next < s->names.size()) {
    // The index moves on before the record is filled, so an entry that has vanished is skipped and
    // not tried again.
    size_t i = s->next++;
    // Checking the address first lets a false from FillRecord be taken as a vanished entry. With
    // no names left this check is not reached, so the search just ends without a fault.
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
  // An empty or overlong path gives 0 and leaves the buffer untouched. Otherwise the length
  // returned counts the added separator but not the NUL: "C:\data" is written as "C:\data\" and
  // returns 8.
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
  // Buffered bytes may reach the disk only at the close, so a full disk can first show up here.
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

// February is allowed 29 days in the table and corrected by the leap test at the end: 29 February
// passes for 2000 but not for 1900. day_of_week is not checked.
bool ValidSystemTime(const SystemTime& t) {
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || t.day > kDays[t.month - 1] || t.hour > 23 || t.minute > 59 || t.second > 59 || t.milliseconds > 999)
    return false;
  bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  return !(t.month == 2 && t.day == 29 && !leap);
}

// The result is local time, and the nanoseconds are cut, not rounded, to whole milliseconds.
SystemTime ToSystemTime(const HostTime& ts) {
  LocalTime tm;
  ToLocalTime(ts.seconds, &tm);
  return SystemTime{static_cast<uint16_t>(tm.year),    static_cast<uint16_t>(tm.month),
                    static_cast<uint16_t>(tm.weekday), static_cast<uint16_t>(tm.day),
                    static_cast<uint16_t>(tm.hour),    static_cast<uint16_t>(tm.minute),
                    static_cast<uint16_t>(tm.second),  static_cast<uint16_t>(ts.nanoseconds / 1000000)};
}

// Reads the fields as local time and ignores the script's day_of_week. Call it only with a time
// that ValidSystemTime accepted.
HostTime FromSystemTime(const SystemTime& t) {
  LocalTime tm{t.year, t.month, 0, t.day, t.hour, t.minute, t.second};
  return HostTime{FromLocalTime(tm), static_cast<int32_t>(t.milliseconds) * 1000000};
}

// Declares var and may return from the enclosing handler: 0 for a null argument, a fault for a bad
// address. Use it before acquiring anything that needs releasing, and only where 0 is the right
// answer for null.
#define STR_ARG(var, i)                 \
  const char* var = Str(ArgA(args, i)); \
  if (!var) return args[i] ? Fault() : 0;

}  // namespace

// Returns a non-zero handle with the first record already written, or -1 when nothing matches. The
// search enters the table only after that record succeeds, so a failed call leaves no handle to
// close.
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

// Returning 0 at the end does not release the search; its handle stays open until bi_find_close or
// the end of the program.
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
  // The buffer is emptied before the lookup, so a folder that cannot be found leaves an empty
  // string, and a bad address faults even then.
  if (!VmStore8(buf, 0)) return Fault();
  int id = args[0];
  char path[520] = {};
  // The characters '$' (36) and '%' (37) share the number range of the special folder ids and are
  // tested first, so those two ids never reach GetSpecialFolderPath.
  int ok = id == '$'   ? GetWindowsFolderPath(path)
           : id == '%' ? GetSystemFolderPath(path)
                       : GetSpecialFolderPath(g_frame_hwnd, id, path);
  if (!ok) return 0;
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
  bool ok = RemoveHostFolder(HostOf(path));
  InvalidatePathCache();
  return ok ? 1 : 0;
}

int32_t bi_file_copy(int32_t* args) {
  STR_ARG(src, 0);
  STR_ARG(dst, 1);
  std::string from = HostOf(src), to = HostOf(dst);
  HostFileInfo st, dst_st;
  if (!GetHostFileInfo(from, &st) || st.is_folder) return 0;
  bool exists = GetHostFileInfo(to, &dst_st);
  // A non-zero third argument refuses to overwrite an existing target; a folder is refused either
  // way.
  if (exists && (args[2] || dst_st.is_folder)) return 0;
  // This has to be tested explicitly, since a rename needs write access to the folder, not to the
  // file it replaces.
  if (exists && !dst_st.owner_writable) return 0;  // a read-only target is not replaced
  // Copied beside the target first, so a failure never leaves a half-written file.
  std::string temp = to + ".copy-tmp";
  bool ok = CopyContents(from, temp);
  if (ok) {
    // Times and permissions go onto the temporary file, so the target name only ever shows a
    // finished copy. The rename then replaces an old target in one step.
    SetHostFileTimes(temp, &st.accessed, &st.written);
    SetHostFilePermissions(temp, st.permissions);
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
  HostFileInfo st;
  if (!GetHostFileInfo(from, &st) || HostPathTaken(to)) return 0;  // never replaces
  bool ok = std::rename(from.c_str(), to.c_str()) == 0;
  // A folder is moved by rename alone; if that fails, the move fails.
  if (!ok && !st.is_folder) {
    // Across file systems: copy, then remove the original.
    ok = CopyContents(from, to) && std::remove(from.c_str()) == 0;
  }
  InvalidatePathCache();
  return ok ? 1 : 0;
}

int32_t bi_file_delete(int32_t* args) {
  STR_ARG(path, 0);
  std::string host = HostOf(path);
  bool ok = RemoveHostFile(host);
  InvalidatePathCache();
  return ok ? 1 : 0;
}

// The path is treated as a search pattern and the first match is measured. 0 stands for no match,
// a folder or an empty file. Only the low 32 bits are returned, so 3 GiB reads as -1073741824 in a
// signed script variable.
int32_t bi_file_size(int32_t* args) {
  STR_ARG(path, 0);
  std::string dir;
  std::vector<std::string> names = FindPathMatches(path, &dir);
  if (names.empty()) return 0;
  HostFileInfo st;
  if (!GetHostFileInfo(dir + names[0], &st) || st.is_folder) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(st.size));
}

int32_t bi_file_check(int32_t* args) {
  STR_ARG(path, 0);
  return FileExists(path);
}

// Failure is -1 here, even for a null path, so STR_ARG with its 0 does not fit.
int32_t bi_file_getattr(int32_t* args) {
  const char* path = Str(ArgA(args, 0));
  if (!path) return args[0] ? Fault() : -1;
  std::string host = HostOf(path);
  HostFileInfo st;
  if (!*path || !GetHostFileInfo(host, &st)) return -1;
  // Only the last path component is passed on, because Attributes looks for the dot at the start
  // of the name.
  size_t slash = host.find_last_of('/');
  return static_cast<int32_t>(Attributes(slash == std::string::npos ? host : host.substr(slash + 1), st));
}

int32_t bi_file_setattr(int32_t* args) {
  STR_ARG(path, 0);
  std::string host = HostOf(path);
  if (!*path) return 0;
  // Only the read-only bit has a meaning here; the others are accepted and ignored.
  return SetHostFileReadOnly(host, (args[1] & kAttrReadOnly) != 0) ? 1 : 0;
}

int32_t bi_file_gettime(int32_t* args) {
  STR_ARG(path, 0);
  // All the output addresses are checked before any is written, so a fault leaves no partial
  // result and the writes below need no check. A null address skips that time.
  for (int i = 1; i <= 3; ++i)
    if (args[i] && !VmValid(ArgA(args, i), sizeof(SystemTime))) return Fault();
  HostFileInfo st;
  const std::string host = HostOf(path);
  // Readable files only, as the classic open.
  if (!GetHostFileInfo(host, &st) || st.is_folder || !HostFileReadable(host)) return 0;
  // Creation times are not kept by every file system; the last write stands in for it.
  const HostTime* times[3] = {&st.written, &st.accessed, &st.written};
  for (int i = 0; i < 3; ++i) {
    if (!args[i + 1]) continue;
    SystemTime t = ToSystemTime(*times[i]);
    VmWrite(ArgA(args, i + 1), &t, sizeof t);
  }
  return 1;
}

int32_t bi_file_settime(int32_t* args) {
  STR_ARG(path, 0);
  SystemTime t[3];
  // Every time given is read and validated before the file is touched, so one bad value changes
  // nothing. This includes the creation time: an invalid one fails the call although its value is
  // otherwise unused.
  for (int i = 0; i < 3; ++i) {
    if (args[i + 1] && !VmRead(ArgA(args, i + 1), &t[i], sizeof t[i])) return Fault();
    if (args[i + 1] && !ValidSystemTime(t[i])) return 0;
  }
  // The creation time cannot be set here and is accepted unchanged.
  HostTime accessed = args[2] ? FromSystemTime(t[1]) : HostTime{};
  HostTime written = args[3] ? FromSystemTime(t[2]) : HostTime{};
  // A time the script left null is passed on as a null pointer, not as the zero HostTime.
  return SetHostFileTimes(HostOf(path), args[2] ? &accessed : nullptr, args[3] ? &written : nullptr) ? 1 : 0;
}
