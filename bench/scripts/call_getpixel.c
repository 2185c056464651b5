// Builtin calls that read engine state: getpixel 2000000 times over a 16 x 16 plane of 3s; the sum
// of the results (low 24 bits).
#include "../../scripts/include/builtins.h"
int main() {
  int i, s;
  galloc(1, 16, 16, 32);
  gfill(1, 0, 0, 16, 16, 0xFF000003);
  s = 0;
  for (i = 0; i < 2000000; i++) s = s + getpixel(1, i & 15, (i >> 4) & 15);
  gfree(1);
  return s & 0xFFFFFF;
}
