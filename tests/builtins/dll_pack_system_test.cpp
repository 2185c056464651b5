#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "script/vm/vm_state.h"
#include "core/config.h"
#include "platform/window.h"
#include "platform/window_backend.h"
#include "support.h"

namespace {

using namespace bt;
namespace fs = std::filesystem;

// Return-address code as a call with arguments leaves it: add r7, imm32 (opcode 59, registers 0x77).
VmAddr AddR7(uint32_t bytes) {
  VmAddr code = Buffer(8);
  uint8_t* p = VmHost(code);
  p[0] = 59;
  p[1] = 0x77;
  std::memcpy(p + 2, &bytes, 4);
  return code;
}

class DllBuiltinTest : public BuiltinTest {
 protected:
  // A small plug-in built by the test: functions of 32-bit words.
  static void SetUpTestSuite() {
    fs::path dir = fs::temp_directory_path() / ("builtins_dll_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path src = dir / "plugin.c";
    std::ofstream(src) << "int add3(int a, int b, int c) { return a + b + c; }\n"
                          "int none(void) { return 77; }\n"
                          "int sum8(int a,int b,int c,int d,int e,int f,int g,int h)"
                          "{ return a+2*b+3*c+4*d+5*e+6*f+7*g+8*h; }\n";
    library_ = (dir / "plugin.so").string();
    std::string cmd = "cc -shared -fPIC -o '" + library_ + "' '" + src.string() + "' 2>/dev/null";
    built_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!library_.empty()) fs::remove_all(fs::path(library_).parent_path(), ec);
  }
  static inline std::string library_;
  static inline bool built_ = false;
};

TEST_F(DllBuiltinTest, LoadProcCallUnload) {
  if (!built_) GTEST_SKIP() << "no C compiler to build the test plug-in";
  int32_t slot = Call(bi_dll_load, {A(Put(library_))});
  ASSERT_GE(slot, 0);
  int32_t add3 = Call(bi_dll_proc, {slot, A(Put("add3"))});
  int32_t none = Call(bi_dll_proc, {slot, A(Put("none"))});
  int32_t sum8 = Call(bi_dll_proc, {slot, A(Put("sum8"))});
  ASSERT_NE(add3, 0);
  ASSERT_NE(none, 0);
  EXPECT_EQ(Call(bi_dll_proc, {slot, A(Put("missing"))}), 0);
  EXPECT_EQ(Call(bi_dll_call, {add3, 1, 20, 300}, AddR7(16)), 321);
  EXPECT_EQ(Call(bi_dll_call, {none}, AddR7(4)), 77);
  EXPECT_EQ(Call(bi_dll_call, {sum8, 1, 1, 1, 1, 1, 1, 1, 1}, AddR7(36)), 36);
  // Only the count the call site pushed reaches the procedure.
  EXPECT_EQ(Call(bi_dll_call, {add3, 1, 20, 300}, AddR7(12)), 21);
  // No add after the call, a zero or foreign procedure: nothing is called.
  EXPECT_EQ(Call(bi_dll_call, {add3, 1, 2, 3}, Put("\x10\x20")), 0);
  EXPECT_EQ(Call(bi_dll_call, {add3, 1, 2, 3}, 0), 0);
  EXPECT_EQ(Call(bi_dll_call, {0}, AddR7(4)), 0);
  EXPECT_EQ(Call(bi_dll_call, {0x401000}, AddR7(4)), 0);
  EXPECT_EQ(Call(bi_dll_call, {12345}, AddR7(4)), 0);
  EXPECT_EQ(Call(bi_dll_unload, {slot}), 1);
  EXPECT_EQ(Call(bi_dll_call, {add3, 1, 2, 3}, AddR7(16)), 0);  // gone with its library
  EXPECT_EQ(Call(bi_dll_unload, {slot}), 0);
}

TEST_F(DllBuiltinTest, Failures) {
  EXPECT_EQ(Call(bi_dll_load, {A(Put("no_such_library.so"))}), -1);
  EXPECT_EQ(Call(bi_dll_load, {0}), -1);
  // A bare name is searched for in the system's folders; one of megabytes, far past any path,
  // is refused before the search (which would put it on the stack).
  EXPECT_EQ(Call(bi_dll_load, {A(Put(std::string(16 << 20, 'a')))}), -1);
  EXPECT_EQ(Call(bi_dll_proc, {-1, A(Put("x"))}), 0);
  EXPECT_EQ(Call(bi_dll_unload, {300}), 0);
}

class PackBuiltinTest : public BuiltinTest {};

TEST_F(PackBuiltinTest, SaveOpenReadSeek) {
  int saved = g_file_system;
  g_file_system = 3;
  fs::path dir = fs::temp_directory_path() / ("builtins_pack_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "data.acp").string();
  std::string text = "packed packed packed data";
  EXPECT_EQ(Call(bi_pack_save, {A(Put(path)), A(Put(text)), static_cast<int32_t>(text.size())}), 1);
  int32_t h = Call(bi_pack_open, {A(Put(path))});
  ASSERT_GE(h, 1);
  EXPECT_EQ(Call(bi_pack_size, {h}), static_cast<int32_t>(text.size()));
  VmAddr buf = Buffer(64);
  EXPECT_EQ(Call(bi_pack_read, {h, A(buf), 6}), 6);
  EXPECT_EQ(Bytes(buf, 6), "packed");
  EXPECT_EQ(Call(bi_pack_seek, {h, -4, 2}), static_cast<int32_t>(text.size()) - 4);
  EXPECT_EQ(Call(bi_pack_read, {h, A(buf), 64}), 4);
  EXPECT_EQ(Bytes(buf, 4), "data");
  // A buffer that cannot take the bytes is a failed read; a bad or closed handle is -1 whatever
  // the buffer; data that cannot be read is a failed save. None of them is a script fault.
  struct BadCase {
    int32_t handle, buffer, want;
  };
  const BadCase reads[] = {{h, 0x7FFFFFF0, -1}, {h, 0, -1}, {0, 0, -1}, {0, 0x7FFFFFF0, -1}, {17, 0, -1}};
  ScriptContext ctx{};
  g_current_context = &ctx;
  for (const BadCase& c : reads)
    EXPECT_EQ(Call(bi_pack_read, {c.handle, c.buffer, 64}), c.want) << c.handle << " " << c.buffer;
  EXPECT_EQ(Call(bi_pack_close, {h}), 1);
  EXPECT_EQ(Call(bi_pack_read, {h, 0, 4}), -1);
  EXPECT_EQ(Call(bi_pack_read, {h, 0x7FFFFFF0, 4}), -1);
  EXPECT_EQ(Call(bi_pack_save, {A(Put(path)), 0, 100}), 0);
  EXPECT_EQ(Call(bi_pack_save, {A(Put(path)), 0x7FFFFFF0, 100}), 0);
  g_current_context = nullptr;
  EXPECT_NE(ctx.state, kScriptAborted);
  EXPECT_EQ(g_stop_flag.load(), 0);
  g_stop_flag = 0;
  EXPECT_EQ(Call(bi_pack_read, {0, A(buf), 4}), -1);
  EXPECT_EQ(Call(bi_pack_size, {0}), -1);
  // Any word may come back as a handle, the ends of the range too.
  for (int32_t bad : {INT32_MIN, INT32_MAX, -1}) {
    EXPECT_EQ(Call(bi_pack_read, {bad, A(buf), 4}), -1);
    EXPECT_EQ(Call(bi_pack_size, {bad}), -1);
    EXPECT_EQ(Call(bi_pack_seek, {bad, 0, 0}), Call(bi_pack_seek, {0, 0, 0}));
    EXPECT_EQ(Call(bi_pack_close, {bad}), Call(bi_pack_close, {0}));
  }
  EXPECT_EQ(Call(bi_pack_open, {A(Put((dir / "none.acp").string()))}), 0);
  EXPECT_EQ(Call(bi_pack_save, {A(Put(path)), 0x7FFFFFF0, 100}), 0);
  g_file_system = saved;
  fs::remove_all(dir);
}

class SystemBuiltinTest : public BuiltinTest {
 protected:
  void TearDown() override {
    g_log_line_sink = nullptr;
    g_log_clear_sink = nullptr;
    g_debug_mode = saved_debug_;
  }
  int saved_debug_ = g_debug_mode;
};

std::vector<std::string> g_lines;
int g_clears = 0;

TEST_F(SystemBuiltinTest, LogOnlyWithDebugMode) {
  g_lines.clear();
  g_log_line_sink = [](const char* text) { g_lines.push_back(text); };
  g_log_clear_sink = [] { ++g_clears; };
  g_debug_mode = 0;
  EXPECT_EQ(Call(bi_log_out, {A(Put("x=%d")), 5}), 0);
  EXPECT_EQ(Call(bi_log_clear, {}), 0);
  EXPECT_TRUE(g_lines.empty());
  g_debug_mode = 1;
  EXPECT_EQ(Call(bi_log_out, {A(Put("x=%d %s")), 5, A(Put("ok"))}), 1);
  EXPECT_EQ(Call(bi_log_clear, {}), 1);
  EXPECT_EQ(g_lines, (std::vector<std::string>{"x=5 ok"}));
  EXPECT_EQ(g_clears, 1);
  // The line is bounded to the dialog's buffer.
  EXPECT_EQ(Call(bi_log_out, {A(Put("%5000d")), 1}), 1);
  EXPECT_EQ(g_lines.back().size(), 4095u);
  EXPECT_EQ(Call(bi_log_out, {A(Put("%s")), 0x7FFFFFF0}), 0);
}

// Headless, a box answers at once with its default button, so the answer shows which buttons the
// box of each type has: the button sets of the platform's message box, as the script header lists.
TEST_F(SystemBuiltinTest, MessageBoxOfEveryButtonSetAnswersWithItsDefault) {
  struct Case {
    int32_t type;
    int32_t answer;
  };
  const Case cases[] = {
      {0, 1},          // OK
      {1 | 0x100, 2},  // OK, Cancel
      {2, 3},          // Abort, Retry, Ignore
      {2 | 0x100, 4},
      {2 | 0x200, 5},
      {3 | 0x200, 2},  // Yes, No, Cancel
      {4 | 0x20, 6},   // Yes, No
      {4 | 0x100, 7},
      {5, 4},  // Retry, Cancel
      {5 | 0x100, 2},
      {6 | 0x100, 10},  // Cancel, Try Again, Continue
      {6 | 0x200, 11},
      {0 | 0x200, 1},  // no third button: the first one
      {5 | 0x40 | 0x200, 4},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Call(bi_mbox, {c.type, A(Put("caption")), A(Put("text"))}), c.answer) << std::hex << c.type;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caption: text\n");
  }
  // Null strings are empty ones; a string outside script memory stops the script with the error box
  // in place of the script's box.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Call(bi_mbox, {4, 0, 0}), 6);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), ": \n");
  ScriptContext ctx{};
  g_current_context = &ctx;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Call(bi_mbox, {0, A(Put("c")), 0x7FFFFFF0}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("ERROR : Error: ", 0), 0u);
  g_current_context = nullptr;
  EXPECT_EQ(ctx.state, kScriptAborted);
  g_stop_flag = 0;
}

TEST_F(SystemBuiltinTest, DesktopServicesFailSoftly) {
  EXPECT_EQ(Call(bi_shell, {A(Put("open")), A(Put("no_such_document.txt")), 0}), 0);
  EXPECT_EQ(Call(bi_shell, {0, 0, 0}), 0);
  EXPECT_EQ(Call(bi_exec, {A(Put(""))}), 0);
  EXPECT_EQ(Call(bi_exec, {0}), 0);
  EXPECT_EQ(Call(bi_caption, {A(Put("title"))}), g_frame_hwnd ? 1 : 0);
  // No image to show: nothing is asked of the desktop.
  EXPECT_EQ(Call(bi_wallpaper, {A(Put("no_such_image.bmp")), 0}), 0);
  EXPECT_EQ(Call(bi_wallpaper, {0, 3}), 0);
  ScriptContext ctx{};
  g_current_context = &ctx;
  EXPECT_EQ(Call(bi_wallpaper, {0x7FFFFFF0, 0}), 0);
  g_current_context = nullptr;
  EXPECT_EQ(ctx.state, kScriptAborted);
  g_stop_flag = 0;
}

TEST_F(SystemBuiltinTest, CaptionIsTheFrameWindowsTitle) {
  ASSERT_EQ(PlatformInit(), 1);  // headless: windows are records
  WindowCreateInfo info;
  info.class_name = "CAPTION_TEST";
  info.client_width = 8;
  info.client_height = 8;
  info.proc = DefWindowProc;
  const WindowHandle saved = g_frame_hwnd;
  g_frame_hwnd = CreatePlatformWindow(info);
  ASSERT_NE(g_frame_hwnd, nullptr);
  const std::string title = "\x83\x65\x83\x58\x83\x67";  // Shift_JIS, as scripts write it
  EXPECT_EQ(Call(bi_caption, {A(Put(title))}), 1);
  EXPECT_EQ(LiveWindow(g_frame_hwnd)->title, title);
  EXPECT_EQ(Call(bi_caption, {0}), 1);  // a null text empties it
  EXPECT_EQ(LiveWindow(g_frame_hwnd)->title, "");
  ScriptContext ctx{};
  g_current_context = &ctx;
  EXPECT_EQ(Call(bi_caption, {0x7FFFFFF0}), 0);
  g_current_context = nullptr;
  EXPECT_EQ(ctx.state, kScriptAborted);
  g_stop_flag = 0;
  DestroyPlatformWindow(g_frame_hwnd);
  EXPECT_EQ(Call(bi_caption, {A(Put(title))}), 0);  // no window any more
  g_frame_hwnd = saved;
  PlatformTerm();
}

}  // namespace
