// Feeds arbitrary bytes to the DIFF applier on planes of every depth it accepts: it must refuse or
// apply within the plane and the data, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "graphics/core/diff_image.h"
#include "graphics/core/plane.h"
#include "platform/arena.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The planes and the address space are released at exit so leak checking sees nothing held.
  static const bool ready = [] {
    bool ok = ArenaInit();
    std::atexit([] {
      for (uint32_t slot = 1; slot <= 4; ++slot) ReplaceSlotPlane(slot, nullptr);
      ArenaTerm();
    });
    return ok;
  }();
  if (!ready) return 0;
  static const uint32_t kSlots[4] = {1, 2, 3, 4};
  static const int kDepths[4] = {8, 16, 24, 32};
  for (int i = 0; i < 4; ++i)
    if (!GetPlane(kSlots[i])) CreatePlane(kSlots[i], 37, 23, kDepths[i]);
  // The first two bytes choose the drawing position; the rest is the image.
  if (size < 2) return 0;
  const int x = data[0] % 40, y = data[1] % 26;
  RECT out;
  for (uint32_t slot : kSlots) ApplyDiffImage(slot, x, y, data + 2, size - 2, &out);
  return 0;
}
