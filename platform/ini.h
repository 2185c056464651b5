// INI files with the classic profile rules: section and key names compared without regard to case,
// ';' comments, the first matching section and key win, integers read as the classic call reads
// them (optional sign, decimal digits, trailing junk ignored; "0x" hex; no digits give 0), absent
// keys and empty values give the default, quotes around a whole value are dropped.
// Writes create the file (CRLF lines) and the section when missing, change only the lines they
// concern, keep the file's line endings and replace the file atomically. A value is cut at its
// first line break; section or key names that could not be read back are refused (0).
// Paths are Shift_JIS engine paths; relative ones resolve against the current folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

int IniGetInt(const char* section, const char* key, int default_value, const char* path);
// Copies at most size-1 bytes and a NUL into out; returns the number of bytes copied.
// A null section lists the section names, a null key the section's key names (each NUL-terminated,
// the list ending with an extra NUL).
uint32_t IniGetString(const char* section, const char* key, const char* default_value, char* out, uint32_t size,
                      const char* path);
// value null deletes the key; key null deletes the section. Returns 1/0.
int IniWriteString(const char* section, const char* key, const char* value, const char* path);
// The same on a host path (UTF-8) taken as it is: the engine's own configuration file, whose
// folder need not have a Shift_JIS name.
int IniGetIntHost(const char* section, const char* key, int default_value, const std::string& host);
uint32_t IniGetStringHost(const char* section, const char* key, const char* default_value, char* out, uint32_t size,
                          const std::string& host);
int IniWriteStringHost(const char* section, const char* key, const char* value, const std::string& host);
