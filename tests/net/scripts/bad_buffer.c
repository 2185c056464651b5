// A receive buffer outside script memory stops the script with the bad-address error.
#include "net_setup.h"

int main() {
  log_out("open %d", net_open(0, 0));
  log_out("size 0 %d", net_recv(0, 16, 0));
  net_recv(0, 16, 4);
  log_out("not reached");
  return 0;
}
