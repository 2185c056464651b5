// A run-time error in one thread stops every thread.
#include "builtins.h"

int busy(int n) {
  while (1) sleep(1);
  return 0;
}

int main() {
  int z;
  thd_begin(busy, 0, 0, 0);
  thd_begin(busy, 1, 0, 0);
  sleep(20);
  log_out("dividing");
  z = 0;
  return 1 / z;
}
