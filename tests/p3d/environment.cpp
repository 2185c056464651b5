#include <gtest/gtest.h>

#include "graphics/core/plane.h"
#include "graphics/p3d/p3d_state.h"
#include "platform/arena.h"
#include "tests/support/graphics_state.h"

namespace {

// Models, planes and the address space are released at exit, so leak checking sees only real leaks.
class P3dRelease : public ::testing::Environment {
 public:
  void TearDown() override {
    TermRenderer();
    test_support::EmptyPlaneTable();
    ArenaTerm();
  }
};
[[maybe_unused]] ::testing::Environment* const g_release = ::testing::AddGlobalTestEnvironment(new P3dRelease);

}  // namespace
