#include "shell/engine_main.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/arena.h"
#include "platform/audio_out.h"
#include "platform/close_signals.h"
#include "platform/display_loss.h"
#include "platform/encoding.h"
#include "platform/instance_lock.h"
#include "platform/msgbox.h"
#include "platform/path.h"
#include "script/builtins/builtins_file.h"
#include "script/builtins/builtins_sysfile.h"
#include "script/compiler/compiler.h"
#include "script/vm/script_places.h"
#include "script/vm/script_thread.h"
#include "core/config.h"
#include "shell/frame_window.h"
#include "shell/message_box.h"
#include "core/services.h"
#include "core/shell_hooks.h"
#include "shell/startup.h"
#include "shell/system.h"

namespace {

const char kInstanceLockName[] = "KORVAN_GAMES_MUTEX";
std::atomic<WindowHandle> g_raise_target{nullptr};
// The frame was made: a close writes the configuration back.
std::atomic<bool> g_run_started{false};

// Runs on the lock's listener thread: the frame raises itself on the UI thread.
void OnRaiseRequest(void*) {
  if (WindowHandle frame = g_raise_target.load()) PostMessage(frame, UM_RAISE_FRAME, 0, 0);
}

// Runs on the signal thread: a close without the question, once the frame exists.
void OnCloseSignal() {
  if (WindowHandle frame = g_raise_target.load()) PostMessage(frame, WM_CLOSE, 0, 0);
}

// How long the script threads get to reach the end of their slice before the system file is taken
// from their memory; one blocked in a request to the UI thread never does, and is not waited for.
constexpr auto kHoldThreadsBound = std::chrono::milliseconds(250);

// The display went away under a windowed game: what a close writes back (the system file, the
// configuration, the recording of the mix, the instance lock) is written now, on the thread that noticed, without the
// display and without waiting for the other threads; the process then ends with this status.
int WriteBackOnDisplayLoss(const char* display) {
  std::fprintf(stderr,
               "The connection to the display %s broke: the game writes back its settings and saves and ends.\n",
               display);
  std::fflush(stderr);
  // As a close stops them: the scripts stop changing their memory between two slices.
  for (int slot = 0; slot < kScriptThreadCount; slot++) SuspendScriptThread(slot);
  const auto end = std::chrono::steady_clock::now() + kHoldThreadsBound;
  while (CountWaitingScriptThreads() < CountLiveScriptThreads() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  SysfileClose();
  FlushScriptFiles();
  if (g_run_started.load()) WriteConfig(g_config_path, true);
  // After the saves, which matter more: a recording of the mix gets its tail and its sizes.
  FinishAudioOutAtExit();
  DropInstanceLockAtEnd();
  return kExitDisplayLost;
}

std::string ExecutablePathForStart() {
  std::string host = ShellExecutablePath();
  return host.empty() ? GetExecutablePath() : host;
}

// A headless run stopped from outside (Ctrl-C, or a test's timeout, on a script that never ends)
// says where each script thread was.
void ReportStoppedPlace(const ScriptContext* ctx) {
  if (!CloseSignalReceived()) return;
  const std::string text = std::string("stopped here (") + strsignal(CloseSignalNumber()) + ")";
  const std::string line = DescribeScriptPlace(ctx, text.c_str());
  if (!line.empty()) std::fprintf(stderr, "%s\n", SjisToUtf8(line).c_str());
}

}  // namespace

int RunEngine(bool single_instance, EngineRun* run) {
  *run = EngineRun{};
  InstallCloseSignals(OnCloseSignal);
  g_engine_exit_status.store(0);
  g_headless_main_result.store(-1);
  if (!PlatformInit()) return 0;
  run->headless = PlatformIsHeadless();
  SetStoppedThreadHook(run->headless ? ReportStoppedPlace : nullptr);
  // One window per user: a second start brings the running one forward instead. A headless run
  // has no window to show and is how games are tested, often many at once: it neither takes the
  // lock nor yields to it.
  if (single_instance && !run->headless) {
    InstanceLockResult lock = AcquireInstanceLock(kInstanceLockName, OnRaiseRequest, nullptr);
    if (lock == kInstanceAlreadyRunning) {
      SignalRunningInstance(kInstanceLockName);
      PlatformTerm();
      return 0;
    }
    // Without a runtime folder there is nothing to lock; the game still runs.
  }

  SetCurrentHostDir(g_exe_dir);
  SetCompileScriptDir(g_script_dir);
  // Boxes are drawn by the engine itself, readable whatever fonts the display has.
  SetMessageBoxDrawer(ShowEngineMessageBox);
  if (!ArenaInit() || !CreateFrameWindow(1)) {
    PlatformTerm();
    return 0;
  }
  run->ran = true;
  g_run_started.store(true);
  g_raise_target.store(g_frame_hwnd);
  // A signal that came during start-up finds no frame to close: close now.
  if (CloseSignalReceived()) PostMessage(g_frame_hwnd, WM_CLOSE, 0, 0);
  InitSystem();
  if (g_full_screen) SetFullScreen(1);
  PostMessage(g_frame_hwnd, UM_START_SCRIPT, 0, reinterpret_cast<LParam>(g_script_load));
  RunShellStartedHook();

  Message msg{};
  while (GetMessage(&msg)) DispatchMessage(msg);
  g_raise_target.store(nullptr);
  g_frame_hwnd = nullptr;
  PlatformTerm();
  int status = g_engine_exit_status.load();
  return status != 0 ? status : static_cast<int>(msg.wparam);
}

int EngineMain(int, char**) {
  InstallCloseSignals(OnCloseSignal);
  SetDisplayLostHook(WriteBackOnDisplayLoss);
  IgnoreBrokenPipes();
  // The executable's folder (with its separator) and its name without extension.
  std::string exe_host = ExecutablePathForStart();
  size_t slash = exe_host.rfind('/');
  std::string exe_dir_host = slash == std::string::npos ? "./" : exe_host.substr(0, slash + 1);
  std::string exe_file = slash == std::string::npos ? exe_host : exe_host.substr(slash + 1);
  size_t dot = exe_file.rfind('.');
  if (dot != std::string::npos && dot > 0) exe_file.resize(dot);
  // The folder stays in host form: its name need not have a Shift_JIS form.
  if (!ProgramFolderFits(exe_dir_host, exe_file)) {
    ReportError(1, "The program's folder path is too long: %s", Utf8ToSjis(exe_dir_host).c_str());
    return 0;
  }
  std::snprintf(g_exe_dir, sizeof g_exe_dir, "%s", exe_dir_host.c_str());

  ReadRunConfiguration(g_exe_dir, exe_file.c_str());
  SplitStartScript(HostPathToEngine(exe_file).c_str());

  EngineRun run;
  int status = RunEngine(!g_multi_instance, &run);
  // Only a run that got going writes back; without a screen there is no window position worth
  // keeping for the next windowed run. The lock goes after it, so the next start reads it.
  if (run.ran) WriteConfig(g_config_path, !run.headless);
  ReleaseInstanceLock();
  return status;
}
