// strlen with two arguments: refused in debug mode, the length of the first otherwise (log_out
// writes nothing without debug mode, so the result tells). The variadic builtins take any count.
#include "../../../scripts/include/builtins.h"

char buf[64];

int main() {
  int n;
  sprintf(buf, "%d-%d-%d-%d", 1, 2, 3, 4);
  log_out("sprintf %s", buf);
  n = strlen("abc", 5);
  log_out("strlen %d", n);
  return n;
}
