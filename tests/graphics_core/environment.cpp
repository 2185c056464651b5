/*
 * Hooks font release and arena teardown into the end of the whole test run.
 */
#include "gfx_test_support.h"
#include "graphics/core/font.h"

void ArenaReleaseEnvironment::ReleaseFontsForExit() { FreeFonts(); }

namespace {
[[maybe_unused]] ::testing::Environment* const g_arena_release =
    ::testing::AddGlobalTestEnvironment(new ArenaReleaseEnvironment);
}  // namespace
