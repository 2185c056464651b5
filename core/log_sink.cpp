/*
 * Holds the sink pointers, all null until something installs them.
 */
#include "core/log_sink.h"

void (*g_log_line_sink)(const char* sjis_text) = nullptr;
void (*g_log_clear_sink)() = nullptr;
void (*g_notice_sink)(const char* sjis_text) = nullptr;
