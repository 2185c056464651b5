// Suspend counts, refused slots, ending a thread from outside and a thread ending itself.
#include "../../../scripts/include/builtins.h"

int ticks;
int ran;
int self_slot;
int entered;

int spin(int n) {
  while (1) {
    ticks = ticks + 1;
    sleep(1);
  }
  return 0;
}

// Ending its own slot returns at once; the thread stops when that call's slice ends.
int self_end(int n) {
  log_out("ending myself");
  entered = 1;
  thd_end(self_slot);
  ran = 1;
  while (1) sleep(1);
  return 0;
}

int main() {
  int s, seen;
  s = thd_begin(spin, 0, 1, 0);
  log_out("suspended start: %d", s);
  sleep(30);
  log_out("ran while suspended: %d", ticks);
  // Started suspended: one count already. Arguments are evaluated right to left, so one call a line.
  log_out("suspend %d", thd_suspend(s));
  log_out("suspend %d", thd_suspend(s));
  log_out("resume %d", thd_resume(s));
  log_out("resume %d", thd_resume(s));
  log_out("resume %d", thd_resume(s));
  log_out("resume again %d", thd_resume(s));
  seen = ticks;
  while (ticks == seen) sleep(1);
  log_out("runs after resume");
  log_out("refused: %d %d %d", thd_end(32), thd_suspend(-1), thd_resume(9));
  log_out("end %d", thd_end(s));
  log_out("after end: %d %d", thd_suspend(s), thd_end(s));
  self_slot = thd_begin(self_end, 0, 1, 0);
  log_out("self slot %d", self_slot);
  thd_resume(self_slot);
  // Wait for the thread to get there, however long that takes; thd_end (evaluated first) then
  // waits for it to be gone before ran is read.
  while (entered == 0) sleep(1);
  log_out("ran on: %d, end from main: %d", ran, thd_end(self_slot));
  return 0;
}
