/*
 * Logs what a 100 ms sleep returns, then ends with 3.
 */
#include "../../../scripts/include/builtins.h"

int main() {
  log_out("sleep %d", sleep(100));
  return 3;
}
