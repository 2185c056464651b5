// Runs the Shift_JIS string builtins over arbitrary bytes: two strings from the input, split at
// its first NUL, placed at the very end of a block so that any overrun leaves the checked range.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/arena.h"
#include "script/builtins/builtins.h"

namespace {

// The block is one byte longer than the text, with no slack behind it. Returns 0 when the arena
// has no room, which the caller checks.
VmAddr Place(const uint8_t* p, size_t n) {
  VmAddr a = ArenaAlloc(static_cast<uint32_t>(n + 1));
  if (a) std::memcpy(VmHost(a), p, n);
  return a;
}

// The words start 4 bytes into the frame, leaving room for 15 in its 64 bytes; the longest list
// here has 5. Words of an earlier, longer call stay behind the new ones.
int32_t Call(BuiltinHandler h, VmAddr frame, std::initializer_list<int32_t> words) {
  int32_t* args = reinterpret_cast<int32_t*>(VmHost(frame + 4));
  int i = 0;
  for (int32_t w : words) args[i++] = w;
  return h(args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = ArenaInit();
  if (!ready || size > 4096) return 0;
  // For "ab", NUL, "cd", NUL, "e", n1 is 2 and n2 is 4, and the strlen below cuts the second
  // string to "cd". Without a NUL the second string is empty.
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t n1 = nul ? static_cast<size_t>(nul - data) : size;
  const uint8_t* second = nul ? nul + 1 : data + size;
  size_t n2 = static_cast<size_t>(data + size - second);
  VmAddr a = Place(data, n1),
         b = Place(second, std::strlen(std::string(reinterpret_cast<const char*>(second), n2).c_str()));
  VmAddr out = ArenaAlloc(static_cast<uint32_t>(n1 + n2 + 1200));
  VmAddr frame = ArenaAlloc(64);
  if (a && b && out && frame) {
    int32_t A = static_cast<int32_t>(a), B = static_cast<int32_t>(b), O = static_cast<int32_t>(out);
    int32_t first = n1 ? data[0] : 0;
    for (BuiltinHandler h : {bi_strcmp, bi_strcmpi, bi_strcspn, bi_strspn, bi_strstr, bi_strpbrk})
      Call(h, frame, {A, B});
    Call(bi_strclen, frame, {A});
    // Joins the first two bytes into one character code: 0x82 and 0xA0 give 0x82A0.
    Call(bi_strchr, frame, {A, first << 8 | (n1 > 1 ? data[1] : 0)});
    // Four bytes give a limit of 3, which can fall inside a double-byte character.
    Call(bi_strncpy, frame, {O, A, static_cast<int32_t>(n1 / 2 + 1)});
    // Bases run from 0 to 39, so some lie outside the usual 2 to 36.
    Call(bi_strtol, frame, {A, O, first % 40});
    Call(bi_strtof, frame, {A, O});
    // The outputs share one block, at offsets 0, 4, 264 and 524.
    Call(bi_splitpath, frame, {A, O, O + 4, O + 264, O + 524});
    Call(bi_makepath, frame, {O, A, B, A, B});
    // A zero first argument continues the same string, so the later calls need a, not A.
    while (Call(bi_strtok, frame, {A, B}) != 0) {
      A = 0;
    }
    Call(bi_strupr, frame, {static_cast<int32_t>(a)});
    Call(bi_strlwr, frame, {static_cast<int32_t>(a)});
    Call(bi_hash32, frame, {static_cast<int32_t>(a)});
  }
  ArenaFree(a);
  ArenaFree(b);
  ArenaFree(out);
  ArenaFree(frame);
  return 0;
}
