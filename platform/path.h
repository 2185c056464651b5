// Paths from scripts and configuration: Shift_JIS, '\' or '/' as separator (a 0x5C trail byte of a
// double-byte character is not a separator), matched case-insensitively against the real file
// system. Relative paths resolve against the current directory (the executable's folder once the
// shell has set it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Shift_JIS-aware search for the last '\' (a trail byte 0x5C does not count); npos when none.
size_t FindLastBackslash(std::string_view sjis_path);
// The longest engine path resolved; a longer one resolves to "" (no file), as the host's own
// limit would refuse it.
constexpr size_t kMaxEnginePath = 4096;
// Converts a Shift_JIS engine path to a host (UTF-8, '/') path, resolving each component
// case-insensitively against what exists. Components that do not exist are kept as written
// (so the result can be used to create them).
std::string ResolvePath(std::string_view sjis_path);
// As ResolvePath, with a relative path taken against the host folder host_base (the current folder
// when empty): a name kept to be opened later goes on naming the same file when a script changes
// the current folder in between.
std::string ResolvePathIn(std::string_view host_base, std::string_view sjis_path);
// 1 when anything exists at the path (wildcards '*' and '?' in the last component match).
int PathExists(std::string_view sjis_path);
// The entries of the pattern's folder that match its last component (host names, sorted; with
// wildcards "." and ".." count too outside the root, as the classic search lists them). The
// folder's host path goes to out_host_dir when given.
std::vector<std::string> FindPathMatches(std::string_view sjis_pattern, std::string* out_host_dir);
// '*' and '?' matching of one name without regard to case; a trailing ".*" also matches names
// without an extension. Both are UTF-8.
bool WildcardMatch(std::string_view pattern_utf8, std::string_view name_utf8);
bool IsDirectoryPath(std::string_view sjis_path);
bool MakeDirectory(std::string_view sjis_path);  // one level
bool MakeHostDirectory(const std::string& host_path);  // one level, a host path as it is
// Forgets cached directory listings (after the engine itself creates or removes files).
void InvalidatePathCache();
// The user's documents folder (XDG documents) as a Shift_JIS path without a trailing separator.
bool GetDocumentsFolder(std::string* out_sjis);
// The same folder in host form (UTF-8).
bool GetDocumentsHostFolder(std::string* out_host);
// The running binary's real path (host form) and its folder with a trailing '/'.
std::string GetExecutablePath();
std::string GetExecutableDir();
// Engine form of a host path (UTF-8 -> Shift_JIS, '/' kept). A character without a Shift_JIS form
// gets a code of this process's own (Utf8ToSjisPath), which the resolution above turns back into
// the character: a name the host gave goes on naming the same file.
std::string HostPathToEngine(std::string_view host_path);
// Current directory.
bool SetCurrentDir(std::string_view sjis_path);
// Changes into a host folder as it is (UTF-8): the engine's own folders, whose names need not
// have a Shift_JIS form.
bool SetCurrentHostDir(const std::string& host_path);
std::string GetCurrentDir();
// The current folder in host form (UTF-8, no trailing '/'), to keep beside a name for ResolvePathIn.
std::string GetCurrentHostDir();
