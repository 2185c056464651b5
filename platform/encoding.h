// Shift_JIS (code page 932) <-> UTF-8. Strings inside the engine are Shift_JIS bytes; conversion
// happens only at the boundary (file names, captions, boxes, fonts, stdout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// True for a byte that starts a double-byte Shift_JIS character.
inline bool IsSjisLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool IsSjisTrailByte(uint8_t c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// Length of the longest start of s that has at most max_bytes bytes and does not end inside a
// double-byte character (walked from the start: a trail byte can look like a lead byte).
size_t SjisCutLength(std::string_view s, size_t max_bytes);
void CutSjisText(std::string* text, size_t max_bytes);

// Character by character: an unassigned or broken sequence becomes U+FFFD (or '?') for that
// character only; the rest of the string converts normally.
std::string SjisToUtf8(std::string_view sjis);
// Characters without a CP932 form become '?'.
std::string Utf8ToSjis(std::string_view utf8);
// Paths only: a host name keeps every character through the engine within one process. A
// character without a CP932 form (and a byte that is not UTF-8) is given a code of the CP932
// user-defined area (0xF040-0xF9FC) from a table of this process, and the way back gives the
// character again; the area's own characters keep their codes while no other took them first.
// Once the table is full, such characters become '?'. Text for display does not use the table.
std::string Utf8ToSjisPath(std::string_view utf8);
std::string SjisPathToUtf8(std::string_view sjis);
// Codes of the user-defined area given out so far (at most kPathCodeCount).
constexpr size_t kPathCodeCount = 1880;
size_t PathCodesInUse();
// One Shift_JIS character (1 or 2 bytes) to a code point; returns 0 for an unassigned pair.
uint32_t SjisCharToUnicode(uint16_t sjis_char);
// One code point to Shift_JIS (a byte or a lead/trail pair as 0xLLTT); 0 when it has no form.
uint16_t UnicodeToSjisChar(uint32_t code_point);
