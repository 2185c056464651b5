// The error box.
#pragma once

// Shows a wsprintf-style message (Shift_JIS, at most 255 bytes) in a box captioned
// "ERROR : Error" when level is at most [General] Error. Level 1: engine and script errors;
// level 2: file-layer errors. Returns the box's result, or the Error setting when nothing is shown.
int ReportError(int level, const char* format, ...);

// As ReportError with the text alone, and note (may be null or empty): why it happened, in Shift_JIS,
// added after the text where the box's place is told (stderr, the Debug Output's list), never in
// the box itself, whose text stays as it is.
int ReportErrorWithNote(int level, const char* note, const char* text);
// The note of the box being shown on this thread ("" when none), for g_error_box_place_hook.
const char* CurrentErrorNote();

// Told of every box ReportError shows, with its text, before the box: the script runtime names
// the script line whose builtin raised it. Null: nobody.
extern void (*g_error_box_place_hook)(const char* sjis_text);

// The script place ("FILE(LINE) : FUNCTION() : ", Shift_JIS) that the boxes of the calling thread
// are told at, for a thread that works for a builtin call made on another (the network's thread
// names the net_open that started it): each box's text then goes to stderr and the Debug Output's
// list after it, as a run-time error's place does. "" or null: none.
void SetThreadErrorPlace(const char* sjis_place);

// A notice that needs no box, the game going on (no sound card): one line on stderr in UTF-8 and a
// line of the Debug Output's list through g_notice_sink (core/log_sink.h).
void ReportNotice(const char* sjis_line);
