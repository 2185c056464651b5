#include "shell/report_error.h"

#include <cstdarg>
#include <cstdio>

// Minimal form until the shell's own lands: the text goes to stderr.
int ReportError(int level, const char* format, ...) {
  if (level > 1) return 1;
  char text[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::fprintf(stderr, "ERROR : Error: %s\n", text);
  return 1;
}
