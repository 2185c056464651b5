// Threads that run no slice for now (asleep for a long time, started suspended, suspended after
// running) end at thd_end and give their slot back at once; the end of the run stops one that
// still sleeps.
#include "../../../scripts/include/builtins.h"

int asleep[3];
int woke;
int steps;

int nap(int n) {
  asleep[n] = 1;
  sleep(100000);
  woke = 1;
  return 0;
}

int count(int n) {
  while (1) {
    steps = steps + 1;
    sleep(0);
  }
  return 0;
}

int main() {
  int a, b, c, i;
  a = thd_begin(nap, 0, 0, 0);
  b = thd_begin(count, 0, 1, 0);
  c = thd_begin(nap, 1, 0, 0);
  log_out("started %d %d %d", a, b, c);
  for (i = 0; i < 10000 && (asleep[0] == 0 || asleep[1] == 0); i++) sleep(1);
  log_out("both asleep: %d", asleep[0] + asleep[1] == 2);
  log_out("end asleep: %d", thd_end(a));
  log_out("slot free: %d, woke: %d", thd_suspend(a), woke);
  log_out("begin in its slot: %d", thd_begin(nap, 2, 0, 0) == a);
  log_out("end suspended: %d", thd_end(b));
  log_out("slot free: %d, ran: %d", thd_suspend(b), steps);
  b = thd_begin(count, 0, 1, 0);
  thd_resume(b);
  for (i = 0; i < 10000 && steps == 0; i++) sleep(1);
  log_out("runs after resume: %d", steps > 0);
  log_out("suspend %d", thd_suspend(b));
  log_out("end suspended after running: %d", thd_end(b));
  log_out("slot free: %d", thd_suspend(b));
  return 0;
}
