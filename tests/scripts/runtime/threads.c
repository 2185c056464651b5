// Two threads take turns through a shared global; main waits for both, then ends them.
#include "../../../scripts/include/builtins.h"

int turn;
int done[3];

int worker(int id) {
  int i;
  for (i = 0; i < 3; i++) {
    while (turn != id) sleep(0);
    log_out("worker %d step %d", id, i);
    turn = 3 - id;
  }
  done[id] = 1;
  return 0;
}

int main() {
  int a, b;
  turn = 0;  // nobody's, until main has said what the resumes returned
  a = thd_begin(worker, 1, 1, 0);
  b = thd_begin(worker, 2, 1, 100);
  log_out("slots %d %d", a, b);
  log_out("resume %d %d", thd_resume(a), thd_resume(b));
  turn = 1;
  while (done[1] == 0 || done[2] == 0) sleep(1);
  log_out("both done");
  return 0;
}
