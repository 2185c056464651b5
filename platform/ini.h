// INI files with the classic profile rules: section and key names compared without regard to case,
// ';' comments, the first matching section and key win, integers read as the classic call reads
// them (optional sign, decimal digits, trailing junk ignored; "0x" hex), absent keys give the
// default. Writes create the file and the section when missing and replace the file atomically.
// Paths are Shift_JIS engine paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

int IniGetInt(const char* section, const char* key, int default_value, const char* path);
// Copies at most size-1 bytes and a NUL into out; returns the number of bytes copied.
// A null section lists the section names, a null key the section's key names (each NUL-terminated,
// the list ending with an extra NUL).
uint32_t IniGetString(const char* section, const char* key, const char* default_value, char* out,
                      uint32_t size, const char* path);
// value null deletes the key; key null deletes the section. Returns 1/0.
int IniWriteString(const char* section, const char* key, const char* value, const char* path);
