// Builtin calls: sqrt of 0.0, 1.0, 2.0, ... 2000000 times; the last result, cut to an int.
#include "../../scripts/include/builtins.h"
int main() {
  int i, r;
  float x, f;
  x = 0.0;
  f = 0.0;
  for (i = 0; i < 2000000; i++) {
    f = sqrt(x);
    x = x + 1.0;
  }
  r = f;
  return r;
}
