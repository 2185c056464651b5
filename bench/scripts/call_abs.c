// Builtin calls: abs 2000000 times; the sum of the results (low 24 bits).
#include "../../scripts/include/builtins.h"
int main() {
  int i, s;
  s = 0;
  for (i = 0; i < 2000000; i++) s = s + abs(i - 1000000);
  return s & 0xFFFFFF;
}
