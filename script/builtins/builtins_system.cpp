// System builtins: documents and programs, message boxes, the caption, the wallpaper and the
// Debug Output log.
#include <cstdio>
#include <string>

#include "platform/encoding.h"
#include "platform/exec.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"
#include "script/builtins/printf_engine.h"
#include "core/config.h"
#include "core/services.h"
#include "script/vm/call_builtin.h"

using namespace builtin_args;

namespace {

// A zero argument counts as "not given" and succeeds with *out null, so callers must still test
// the pointer. False means a nonzero address gave no string, which the callers answer with
// Fault().
bool OptStr(int32_t* args, int i, const char** out) {
  *out = nullptr;
  if (!args[i]) return true;
  *out = Str(ArgA(args, i));
  return *out != nullptr;
}

// The "mailto:" test is separate because such a link has no "://". It must stand at the start and
// in lower case.
bool IsUrl(const std::string& s) { return s.find("://") != std::string::npos || s.rfind("mailto:", 0) == 0; }

}  // namespace

int32_t bi_wallpaper(int32_t* args) {
  const char* path;
  if (!OptStr(args, 0, &path)) return Fault();
  return SetWallpaper(path, args[1]);
}

int32_t bi_shell(int32_t* args) {
  const char *verb, *file, *params;
  if (!OptStr(args, 0, &verb) || !OptStr(args, 1, &file) || !OptStr(args, 2, &params)) return Fault();
  // Null has to be turned away before IsUrl, which builds a std::string from the pointer.
  if (!file || !*file) return 0;
  // A document that does not exist is a failure here, not a desktop error dialog later.
  if (!IsUrl(file) && !FileExists(file)) return 0;
  return OpenWithShell(file, params) ? 1 : 0;
}

int32_t bi_exec(int32_t* args) {
  const char* command;
  if (!OptStr(args, 0, &command)) return Fault();
  if (!command || !*command) return 0;
  return StartProgram(command) ? 1 : 0;
}

int32_t bi_mbox(int32_t* args) {
  const char *caption, *text;
  if (!OptStr(args, 1, &caption) || !OptStr(args, 2, &text)) return Fault();
  // The script passes flags, caption, text, while ShowMessageBox takes the text before the
  // caption.
  return ShowMessageBox(g_frame_hwnd, text ? text : "", caption ? caption : "", static_cast<uint32_t>(args[0]));
}

int32_t bi_caption(int32_t* args) {
  const char* text;
  if (!OptStr(args, 0, &text)) return Fault();
  if (!g_frame_hwnd || !IsPlatformWindow(g_frame_hwnd)) return 0;
  SetWindowTitle(g_frame_hwnd, text ? text : "");
  return 1;
}

int32_t bi_log_clear(int32_t*) {
  if (!g_debug_mode) return 0;
  if (g_log_clear_sink) g_log_clear_sink();
  return 1;
}

int32_t bi_log_out(int32_t* args) {
  // With debug mode off the arguments are never looked at, so even a bad format address returns 0
  // instead of faulting.
  if (!g_debug_mode) return 0;
  const char* format = Str(ArgA(args, 0));
  if (!format) return Fault();
  ScriptArgs words{BuiltinArgAddress(args, 1)};
  std::string text;
  FormatScriptText(&text, 4095, format, &words);  // the dialog's 4096-byte line, NUL included
  // Argument addresses are read only as conversions ask for them, so this can be checked only
  // after formatting. A bad one faults before anything reaches the log.
  if (words.bad_address) return Fault();
  if (g_log_line_sink) {
    g_log_line_sink(text.c_str());
  } else {
    std::string line = SjisToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return 1;
}
