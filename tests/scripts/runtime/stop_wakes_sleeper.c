// One thread stops main although main sleeps far longer than the run may take: `go`, set by the
// test once main is asleep, says how (1 a run-time error, 2 a refused builtin call, 3 exit).
#include "../../../scripts/include/builtins.h"
#trap int past_the_end();

extern int go;

int stopper(int n) {
  int z;
  while (go == 0) sleep(1);
  if (go == 2) past_the_end();
  if (go == 3) exit();
  z = 0;
  return n / z;
}

int main() {
  thd_begin(stopper, 0, 0, 0);
  sleep(100000);
  log_out("not reached");
  return 0;
}
