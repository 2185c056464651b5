// An existing system file is read into the block: a longer file fills only the block, a shorter
// one only its own length.
#include "../../../scripts/include/builtins.h"

char block[16];

int main() {
  memset(block, 'x', 15);
  log_out("read %d: %s", sysfile("save.dat", block, 4), block);
  log_out("again %d: %s", sysfile("short.dat", block, 8), block);
  return 0;
}
