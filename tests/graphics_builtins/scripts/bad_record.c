// A record argument outside script memory stops the script with the bad-address error.
#include "../../../scripts/include/builtins.h"

int main() {
  galloc(1, 4, 4, 32);
  log_out("before");
  ginfo(1, 256);
  log_out("not reached");
  return 0;
}
