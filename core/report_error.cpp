/*
 * Formats error messages and sends them to the notice output, the place hook and the shell box, in
 * that order. The place and note are kept per thread, so one thread's context never appears in
 * another's message.
 */
#include "core/report_error.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/encoding.h"
#include "platform/msgbox.h"
#include "core/shell_hooks.h"
#include "core/config.h"
#include "core/log_sink.h"
#include "core/message_format.h"

void ReportNotice(const char* sjis_line) {
  if (!sjis_line) return;
  std::fprintf(stderr, "%s\n", SjisToUtf8(sjis_line).c_str());
  if (g_notice_sink) g_notice_sink(sjis_line);
}

void (*g_error_box_place_hook)(const char* sjis_text) = nullptr;

namespace {
thread_local std::string t_error_place;
thread_local std::string t_error_note;
}  // namespace

const char* CurrentErrorNote() { return t_error_note.c_str(); }

int ReportErrorWithNote(int level, const char* note, const char* text) {
  // The note lasts only for the ReportError call below. Passing text through "%s" keeps its
  // percent signs literal.
  t_error_note = note ? note : "";
  int r = ReportError(level, "%s", text ? text : "");
  t_error_note.clear();
  return r;
}

void SetThreadErrorPlace(const char* sjis_place) { t_error_place = sjis_place ? sjis_place : ""; }

int ReportError(int level, const char* format, ...) {
  // Compared unsigned: a negative Error shows every level.
  if (static_cast<unsigned>(g_error) < static_cast<unsigned>(level)) return g_error;
  va_list ap;
  va_start(ap, format);
  std::string text = FormatMessageV(format, ap);
  va_end(ap);
  // Cut before it is handed on, so the notice, the hook and the box show the same text.
  CutSjisText(&text, 255);
  if (!t_error_place.empty())
    ReportNotice((t_error_place + text + (t_error_note.empty() ? "" : " (" + t_error_note + ")")).c_str());
  if (g_error_box_place_hook) g_error_box_place_hook(text.c_str());
  return ShowShellBox(text.c_str(), "ERROR : Error", MB_OK);
}
