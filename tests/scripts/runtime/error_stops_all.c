// A run-time error in one thread stops every thread, main's too: the run ends although main
// would wait forever.
#include "../../../scripts/include/builtins.h"

int busy(int n) {
  while (1) sleep(1);
  return 0;
}

int divide(int n) {
  int z;
  sleep(20);
  log_out("dividing");
  z = 0;
  return n / z;
}

int main() {
  thd_begin(busy, 0, 0, 0);
  thd_begin(busy, 1, 0, 0);
  thd_begin(divide, 2, 0, 0);
  while (1) sleep(1);
  log_out("not reached");
  return 0;
}
