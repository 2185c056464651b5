// exit in any thread closes the program without the question.
#include "../../../scripts/include/builtins.h"

int quitter(int n) {
  sleep(20);
  log_out("quitting");
  exit();
  log_out("not reached");
  return 0;
}

int main() {
  thd_begin(quitter, 0, 0, 0);
  while (1) sleep(1);
  return 0;
}
