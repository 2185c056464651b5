// Formatted output for the variadic builtins (sprintf, gtextf, log_out): the classic Windows C
// runtime's printf over argument words taken from script memory. Every conversion consumes 32-bit
// words in order (a double, %I64 or %ll value takes two); %s and %p arguments are script addresses.
// Three-digit exponents, "1.#INF00"-style infinity and NaN texts; %n is ignored.
#pragma once

#include <cstdint>
#include <string>

#include "platform/arena.h"

// Where the argument words come from. next is the script address of the next word; words outside
// the arena read as 0 and set bad_address.
struct ScriptArgs {
  VmAddr next;
  bool bad_address = false;
  uint32_t Word();
};

// Appends the formatted text to out, stopping once out holds max_len bytes (the rest is still
// formatted and counted). Returns the full length. A bad %s pointer or an unreadable argument sets
// args->bad_address and prints as "(null)" / 0.
uint32_t FormatScriptText(std::string* out, uint32_t max_len, const char* format, ScriptArgs* args);

// The same over host words (tests and host callers).
uint32_t FormatWords(std::string* out, uint32_t max_len, const char* format, const uint32_t* words,
                     uint32_t word_count);

// One double as the classic runtime's %f/%e/%g would print it (conversion 'f', 'e', 'E', 'g' or
// 'G'), without width or flags.
std::string FormatDouble(double value, char conversion, int precision, bool alt);
