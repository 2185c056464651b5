// A rectangle pointer outside script memory stops the script with the bad-address error.
#include "../../../scripts/include/builtins.h"

int main() {
  galloc(1, 4, 4, 32);
  galloc(2, 4, 4, 32);
  log_out("before: %d", gblita(2, 0, 1, 0, 0, 100));
  gblita(2, 16, 1, 0, 0, 100);
  log_out("not reached");
  return 0;
}
