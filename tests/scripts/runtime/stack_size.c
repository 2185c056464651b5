// thd_begin's stack size: 0 takes the caller's, 1 to 1023 become 1024, larger sizes stay. The
// setjmp buffer is the context itself; its word 7 is the stack size.
#include "../../../scripts/include/builtins.h"

int seen[4];
int done[4];

int report(int n) {
  int jb[16];
  setjmp(jb);
  seen[n] = jb[7];
  done[n] = 1;
  return 0;
}

int main() {
  int jb[16];
  setjmp(jb);
  thd_begin(report, 0, 0, 100);
  thd_begin(report, 1, 0, 0);
  thd_begin(report, 2, 0, 5000);
  thd_begin(report, 3, 0, -8);
  while (done[0] == 0 || done[1] == 0 || done[2] == 0 || done[3] == 0) sleep(1);
  log_out("100: %d", seen[0]);
  log_out("0 is the caller's: %d", seen[1] == jb[7]);
  log_out("5000: %d", seen[2]);
  log_out("-8 is the caller's: %d", seen[3] == jb[7]);
  return 0;
}
