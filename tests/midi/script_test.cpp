// The midi_* builtins from a script, served by the request server on this (UI) thread.
#include <string>

#include "midi_fixture.h"
#include "platform/path.h"
#include "shell/script_runner.h"
#include "shell/frame_window.h"
#include "tests/support/script_log.h"

namespace {

TEST_F(MidiTest, ScriptDrivesTheMidiBuiltins) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/midi/";
  script_log::Outcome out = script_log::RunWithFrameWindow(dir, "midi.c", "MIDI_SCRIPT_TEST");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 5u);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "midi.out"));
}

}  // namespace
