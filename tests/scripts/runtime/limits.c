// 32 threads at most (main holds one slot); slots come back when a thread is ended or ends.
#include "../../../scripts/include/builtins.h"

int quit;
int stop_all;

int hold(int n) {
  while (stop_all == 0 && quit != n) sleep(1);
  return 0;
}

int main() {
  int i, s, n;
  n = 0;
  quit = -1;
  for (i = 0; i < 40; i++) {
    s = thd_begin(hold, i, 0, 0);
    if (s < 0) break;
    n = n + 1;
  }
  log_out("started %d, next %d", n, s);
  log_out("end slot 5: %d", thd_end(5));
  log_out("begin again: %d", thd_begin(hold, 100, 0, 0));
  // Wait for the slot itself to come back (bounded at about ten seconds), not for a time.
  quit = 7;
  s = thd_begin(hold, 101, 0, 0);
  for (i = 0; i < 10000 && s < 0; i++) {
    sleep(1);
    s = thd_begin(hold, 101, 0, 0);
  }
  log_out("after one ended by itself: %d", s);
  log_out("full again: %d", thd_begin(hold, 102, 0, 0));
  stop_all = 1;
  return 0;
}
