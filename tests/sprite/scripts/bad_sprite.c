// A sprite pointer outside script memory stops the script with the bad-address error.
#include "../../../scripts/include/builtins.h"

int not_a_sprite[40];

int main() {
  log_out("before %d", sp_reset(not_a_sprite));
  sp_reset(256);
  log_out("not reached");
  return 0;
}
