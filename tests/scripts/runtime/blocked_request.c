// Keeps asking the frame window to change the full-screen state: each call blocks until the UI
// thread serves it.
#include "../../../scripts/include/builtins.h"

int main() {
  while (1) setsystem("fullscreen", 1);
  return 0;
}
