// A run-time error in one thread stops main although main sleeps far longer than the run may take.
#include "../../../scripts/include/builtins.h"

int stopper(int n) {
  int z;
  sleep(20);
  z = 0;
  return n / z;
}

int main() {
  thd_begin(stopper, 0, 0, 0);
  sleep(100000);
  log_out("not reached");
  return 0;
}
