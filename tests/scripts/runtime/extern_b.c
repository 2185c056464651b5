/*
 * Logs the two extern ints as its caller left them, then overwrites both.
 */
#include "../../../scripts/include/builtins.h"

extern int one;
extern int two;

int main() {
  log_out("seen: %d %d", one, two);
  one = 33;
  two = 44;
  return 0;
}
