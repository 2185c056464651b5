// One prototype past the table: its trap number is 317.
#include "../../../scripts/include/builtins.h"
#trap int past_the_end();

int main() {
  log_out("before");
  past_the_end();
  log_out("not reached");
  return 0;
}
