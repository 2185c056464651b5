// Formats an arbitrary format string over argument words taken from the input (some of them
// pointing at strings in script memory), bounded like the log line.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/arena.h"
#include "script/builtins/printf_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VmAddr text = [] {
    ArenaInit();
    VmAddr a = ArenaAlloc(64);
    if (a) std::memcpy(VmHost(a), "script text \x82\xA0", 15);
    return a;
  }();
  if (!text) return 0;
  // Input: format bytes up to the first NUL, then argument words.
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t format_len = nul ? static_cast<size_t>(nul - data) : size;
  std::string format(reinterpret_cast<const char*>(data), format_len);
  uint32_t words[16] = {};
  size_t rest = nul ? size - format_len - 1 : 0;
  std::memcpy(words, nul ? nul + 1 : data, rest < sizeof words ? rest : sizeof words);
  // Word values 1..3 stand for a valid string, the start of the arena and just past the end.
  for (uint32_t& w : words) {
    if (w == 1) w = text;
    else if (w == 2) w = kArenaFirstAddress;
    else if (w == 3) w = static_cast<uint32_t>(ArenaCommittedBytes());
  }
  std::string out;
  FormatWords(&out, 4095, format.c_str(), words, 16);
  return 0;
}
