#include "fs/file_error.h"

#include <cstdio>

#include "core/report_error.h"

namespace {
thread_local char t_last_error[256];
}

void ReportFileError(const char* format, const char* path, const char* why) {
  // Only our own formats reach here, each with at most one %s.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  std::snprintf(t_last_error, sizeof t_last_error, format, path ? path : "");
#pragma GCC diagnostic pop
  ReportErrorWithNote(2, why, t_last_error);
}

const char* GetLastFileError() { return t_last_error; }

void ClearLastFileError() { t_last_error[0] = '\0'; }
