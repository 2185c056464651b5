#include "../../../scripts/include/builtins.h"

int main() {
  log_out("fullscreen %d %d %d", getsystem("fullscreen"), getsystem("FullScreen"), getsystem("FULLSCREEN"));
  log_out("unknown %d null %d", getsystem("nothing"), getsystem(0));
  log_out("set width %d sp_count %d", setsystem("width", 640), setsystem("sp_count", 5));
  log_out("set fullscreen to current %d", setsystem("fullscreen", 0));
  // Arguments are evaluated right to left: one call a statement where the order matters.
  log_out("smoothing %d", getsystem("smoothing"));
  log_out("set %d", setsystem("Smoothing", 0));
  log_out("smoothing %d", getsystem("smoothing"));
  setsystem("smoothing", 1);
  return 0;
}
