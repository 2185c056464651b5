// The demo's main script: greets in the Debug Output window (F8) and leaves the window open.
#include "builtins.h"

int main() {
  log_out("Demo started: %d x %d.", 640, 480);
  log_out("Press F8 to hide this window; close the game window to quit.");
  return 0;
}
