// Exports one function for the scripts compiled after it.
#include "../../../scripts/include/builtins.h"

extern int twice(int x) {
  return x + x;
}

int main() {
  return twice(21);
}
