// Calls itself until the context stack is full: 32 contexts per thread, the 33rd call fails.
#include "../../../scripts/include/builtins.h"

extern int depth;

int main() {
  int r;
  depth = depth + 1;
  r = call("nest.c");
  if (r == 0) {
    log_out("call refused at depth %d", depth);
    return depth;
  }
  return r;
}
