// A headless engine for long plays: the sound device on the null sink, MIDI, the network, a frame
// window serving requests and the script runtime, in a folder holding a file of every kind the
// scripts load.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log_sink.h"
#include "core/subsystem_services.h"
#include "fs/archive_writer.h"
#include "platform/audio_out.h"
#include "platform/path.h"
#include "platform/window.h"
#include "shell/frame_window.h"
#include "shell/script_runner.h"
#include "tests/p3d/p3d_test_support.h"
#include "tests/support/frame_window.h"
#include "tests/support/headless_engine.h"
#include "tests/support/movie_maker.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_log.h"

// Each test gets its own engine and scratch folder; derived tests call RunScript and the set-up
// and clean-up happen around them.
class LongPlayTest : public ::testing::Test {
 protected:
  // Order matters: the headless variable is set before the platform starts, the old folder is
  // saved before it is left, and the manual audio clock is on before the sound device opens. The
  // script runtime starts last, once devices, network and window are there.
  void SetUp() override {
    setenv("ENGINE_HEADLESS", "1", 1);
    ASSERT_EQ(PlatformInit(), 1);
    SetConfigDefaults();
    saved_dir_ = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(HostPathToEngine(dir_)));
    WriteAssets();
    SetAudioOutManualClock(true);
    ASSERT_EQ(g_services.InitDirectSound(), 1);
    ASSERT_EQ(g_services.InitDirectMusic(), 1);
    ASSERT_EQ(g_services.InitNet(0x0101), 1);
    ASSERT_NE(test_support::OpenFrameWindow("LongPlayFrame", 64, 48, FrameWindowProc), nullptr);
    ASSERT_TRUE(script_log::StartHeadlessRuntime(64, 48));
  }

  // The script runtime stops first, while the services and window it uses still exist. The old
  // folder is restored before PlatformTerm, and the defaults are set again so no setting carries
  // over to the next test.
  void TearDown() override {
    StopScriptRuntime();
    g_services.TermNet();
    g_services.ShutdownDirectMusic();
    g_services.ShutdownDirectSound();
    SetAudioOutManualClock(false);
    test_support::CloseFrameWindow();
    SetCurrentDir(saved_dir_);
    PlatformTerm();
    SetConfigDefaults();
  }

  void WriteAssets() {
    const std::string src = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/";
    std::filesystem::copy_file(src + "audio/tone.wav", dir_ + "/tone.wav");
    std::filesystem::copy_file(src + "midi/song.mid", dir_ + "/song.mid");
    ASSERT_TRUE(movie_maker::Write(dir_ + "/clip.avi", movie_maker::MovieSpec{}));
    // Four corners of a flat square at z = 0, made of two triangles that share the diagonal from
    // corner 0 to corner 2.
    const std::vector<uint8_t> model = p3dtest::ModelBytes(2.0f, {-1, 1, 0, 1, 1, 0, 1, -1, 0, -1, -1, 0},
                                                           {p3dtest::Face(0, 1, 2), p3dtest::Face(0, 2, 3)});
    test_support::WriteFile(dir_ + "/square.p3m", std::string(model.begin(), model.end()));
    // A 2 x 2 BMP of 24 bits per pixel.
    std::vector<uint8_t> bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0,  0,
                                2,   0,   0,  0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0,  0, 16, 0,
                                0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0,  0};
    // The headers take 14 + 40 = 54 bytes. A row of two pixels is 6 bytes padded to 8, so two rows
    // add 16 and the file is 70 bytes, the size stated in its header.
    bmp.resize(70, 0x7F);
    std::vector<ArchiveInput> members = {{"data.txt", "", {'h', 'e', 'l', 'l', 'o'}}, {"pic.bmp", "", bmp}};
    std::string error;
    ASSERT_EQ(WriteArchive((dir_ + "/arc.bin").c_str(), &members, &error), 1) << error;
    std::filesystem::copy_file(std::string(ENGINE_SOURCE_DIR) + "/scripts/include/builtins.h", dir_ + "/builtins.h");
    test_support::WriteFile(dir_ + "/called.c", "int main() { return 7; }\n");
    // The files were written without going through the engine, so cached path lookups are dropped;
    // RunScript does the same after writing its script.
    InvalidatePathCache();
  }

  // Writes text as name into the folder and runs it to its end, its log_out lines going to sink.
  ScriptRunStatus RunScript(const std::string& name, const std::string& text, void (*sink)(const char*),
                            uint32_t* result) {
    test_support::WriteFile(dir_ + "/" + name, text);
    InvalidatePathCache();
    // Debug mode and the log sink are globals: the mode gets its old value back after the run,
    // while the sink is cleared to null.
    const int saved_debug = g_debug_mode;
    g_debug_mode = 1;
    SetCompileScriptDir((dir_ + "/").c_str());
    g_log_line_sink = sink;
    const ScriptRunStatus status = RunScriptToEnd(name.c_str(), result);
    g_log_line_sink = nullptr;
    g_debug_mode = saved_debug;
    return status;
  }

  // Members are initialised in the order declared, so scratch_ must stay above dir_, which reads
  // its path.
  test_support::ScratchDir scratch_{"long_play"};
  std::string dir_ = scratch_.path().string();
  std::string saved_dir_;
};
