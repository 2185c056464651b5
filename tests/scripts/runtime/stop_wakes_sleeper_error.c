// A run-time error in one thread stops main although main sleeps far longer than the run may take.
#include "../../../scripts/include/builtins.h"

// Set by the test once main is asleep.
extern int go;

int stopper(int n) {
  int z;
  while (go == 0) sleep(1);
  z = 0;
  return n / z;
}

int main() {
  thd_begin(stopper, 0, 0, 0);
  sleep(100000);
  log_out("not reached");
  return 0;
}
