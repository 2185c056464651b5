// strlen with two arguments: refused in debug mode, the length of the first otherwise. The
// variadic builtins take any count.
#include "builtins.h"

char buf[64];

int main() {
  sprintf(buf, "%d-%d-%d-%d", 1, 2, 3, 4);
  log_out("sprintf %s", buf);
  log_out("strlen %d", strlen("abc", 5));
  return 0;
}
