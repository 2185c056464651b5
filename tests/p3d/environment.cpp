#include <gtest/gtest.h>

#include "graphics/core/plane.h"
#include "graphics/p3d/p3d_state.h"
#include "platform/arena.h"

namespace {

// Models, planes and the address space are released at exit, so leak checking sees only real leaks.
class P3dRelease : public ::testing::Environment {
 public:
  void TearDown() override {
    TermRenderer();
    for (int i = 0; i < kPlaneSlots; ++i) {
      DeletePlane(g_plane_table[i].plane);
      g_plane_table[i] = PlaneSlot{};
    }
    ArenaTerm();
  }
};
[[maybe_unused]] ::testing::Environment* const g_release = ::testing::AddGlobalTestEnvironment(new P3dRelease);

}  // namespace
