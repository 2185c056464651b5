// Two scripts that declare two extern ints in the same order share them, whatever the names.
#include "../../../scripts/include/builtins.h"

extern int first;
extern int second;

int main() {
  first = 11;
  second = 22;
  call("extern_b.c");
  log_out("back: %d %d", first, second);
  return 0;
}
