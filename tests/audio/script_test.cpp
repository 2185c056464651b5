// The snd_* builtins from a script, served by the request server on this (UI) thread.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/path.h"
#include "script/compiler/compiler.h"
#include "script/vm/builtins.h"
#include "script/vm/context.h"
#include "script/vm/script_runner.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "shell/frame_window.h"
#include "sound_fixture.h"
#include "tests/support/script_log.h"

namespace {

TEST_F(SoundTest, ScriptDrivesTheSoundBuiltins) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/audio/";
  script_log::Outcome out = script_log::RunWithFrameWindow(dir, "sound.c", "SOUND_SCRIPT_TEST");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 7u);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "sound.out"));
}

TEST_F(SoundTest, ScriptPassesEffectBlocks) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/audio/";
  script_log::Outcome out = script_log::RunWithFrameWindow(dir, "effects.c", "SOUND_SCRIPT_TEST");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 3u);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "effects.out"));
}

}  // namespace
