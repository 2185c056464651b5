// Two threads end each other at the same moment: neither waits forever. A thread asked to end
// runs nothing more, so at most one of them goes on past its call.
#include "../../../scripts/include/builtins.h"

int slot[2];
int ready[2];
int after[2];
int go;

int ender(int me) {
  ready[me] = 1;
  while (go == 0) sleep(0);
  thd_end(slot[1 - me]);
  after[me] = 1;
  while (1) sleep(1);
  return 0;
}

int main() {
  slot[0] = thd_begin(ender, 0, 1, 0);
  slot[1] = thd_begin(ender, 1, 1, 0);
  thd_resume(slot[0]);
  thd_resume(slot[1]);
  while (ready[0] == 0 || ready[1] == 0) sleep(1);
  go = 1;
  sleep(100);
  log_out("went on: at most one %d", after[0] + after[1] <= 1);
  thd_end(slot[0]);
  thd_end(slot[1]);
  return 0;
}
