// The graphics state tests start from: the address space, the lookup tables and the colour
// matching made, and the plane table as a fresh engine has it (every slot empty, the pages'
// included), whatever ran before.
#pragma once

#include <gtest/gtest.h>

#include "graphics/core/math_tables.h"
#include "graphics/core/palette.h"
#include "graphics/core/plane.h"
#include "platform/arena.h"

namespace test_support {

// Each part is made once; calling again is cheap. Call under ASSERT_NO_FATAL_FAILURE.
inline void PrepareGraphics() {
  ASSERT_TRUE(ArenaInit());
  ASSERT_EQ(BuildMathTables(), 1);
  InitColorMatch();
}

inline void EmptyPlaneTable() {
  for (PlaneSlot& slot : g_plane_table) {
    DeletePlane(slot.plane);
    slot = PlaneSlot{};
  }
}

}  // namespace test_support
