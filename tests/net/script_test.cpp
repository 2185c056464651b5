// Scripts using the net_* builtins through the real builtin table, against an echo server of the
// test; their log_out lines are compared with the expected text.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "fs/file_system_config.h"
#include "net/net.h"
#include "net_support.h"
#include "script/compiler/compiler.h"
#include "script/builtins/builtins.h"
#include "shell/script_runner.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "core/config.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace net_test;

// The log sink that Run installs is a lambda without captures, so it finds the current run's local
// vector through this pointer. It is null outside a run.
std::vector<std::string>* g_lines = nullptr;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class NetScripts : public NetTest {
 protected:
  static void SetUpTestSuite() {
    // The last argument 0 keeps a value that is already set in the environment.
    setenv("ENGINE_HEADLESS", "1", 0);
    g_file_system = 3;  // loose files only
    ASSERT_EQ(StartScriptRuntime(), 1);
  }
  static void TearDownTestSuite() { StopScriptRuntime(); }

  void SetUp() override {
    NetTest::SetUp();
    listener_ = ListenLoopback(&port_);
    ASSERT_GE(listener_, 0);
    // The scripts run in a scratch folder beside a header that tells them the port.
    fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h", dir_ / "builtins.h",
                  fs::copy_options::overwrite_existing);
    // The stream is flushed and closed when SetUp ends, so the header is complete before Run
    // compiles a script. With port 40000 its second line reads "#define PORT 40000".
    std::ofstream setup(dir_ / "net_setup.h");
    setup << "#include \"builtins.h\"\n#define PORT " << port_ << "\n";
  }
  void TearDown() override {
    NetTest::TearDown();
    CloseFd(listener_);
  }

  // Runs tests/net/scripts/name.c; checks its lines against name.out.
  ScriptRunStatus Run(const std::string& name) {
    fs::path source = fs::path(ENGINE_SOURCE_DIR) / "tests/net/scripts";
    fs::copy_file(source / (name + ".c"), dir_ / (name + ".c"), fs::copy_options::overwrite_existing);
    std::vector<std::string> lines;
    int saved_debug = g_debug_mode;
    g_debug_mode = 1;
    std::string dir = dir_.string() + "/";
    SetCompileScriptDir(dir.c_str());
    // The pointer is set before the sink and cleared after it, so the sink never runs with a null
    // list.
    g_lines = &lines;
    g_log_line_sink = [](const char* text) { g_lines->push_back(text); };
    uint32_t result = 0;
    ScriptRunStatus status = RunScriptToEnd((name + ".c").c_str(), &result);
    g_log_line_sink = nullptr;
    g_lines = nullptr;
    g_debug_mode = saved_debug;
    std::string got;
    // Each logged line gets a newline, the last one too, so a .out file must end with one. A .out
    // file that can't be opened reads as empty text and fails the comparison as soon as the script
    // logs anything.
    for (const std::string& l : lines) got += l + "\n";
    EXPECT_EQ(got, ReadText(source / (name + ".out"))) << name;
    return status;
  }

  int listener_ = -1;
  int port_ = 0;
  // Must stay declared before dir_, which is initialised from it; members are initialised in order
  // of declaration.
  test_support::ScratchDir scratch_{"net_scripts"};
  fs::path dir_ = scratch_.path();
};

TEST_F(NetScripts, ClientTalksToAnEchoServer) {
  std::thread echo([&] {
    int fd = AcceptWithin(listener_);
    std::string text = RecvExactly(fd, 5);
    for (char& c : text) c = static_cast<char>(toupper(c));
    SendAll(fd, text);
    // Holds the connection open until the script closes its side, so that the script's "empty"
    // receive meets a live connection with no data rather than a closed one.
    PeerClosedWithin(fd);
    CloseFd(fd);
  });
  EXPECT_EQ(Run("echo_client"), kRunReturned);
  echo.join();
}

TEST_F(NetScripts, BadBufferStopsTheScript) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run("bad_buffer"), kRunFailed);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_last_runtime_error.load(), kErrBadAddress);
}

}  // namespace
