// Where log_out lines and log_clear go. The Debug Output dialog installs these; without them the
// lines are written to stdout in UTF-8 (headless runs) and log_clear does nothing.
#pragma once

extern void (*g_log_line_sink)(const char* sjis_text);
extern void (*g_log_clear_sink)();
// Where the engine's notices go that it has already said on stderr (ReportNotice): the dialog's
// list only, so a terminal sees them once. Null: nowhere else.
extern void (*g_notice_sink)(const char* sjis_text);
