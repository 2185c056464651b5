#include "builtins.h"

int main() {
  log_out("fullscreen %d %d %d", getsystem("fullscreen"), getsystem("FullScreen"), getsystem("FULLSCREEN"));
  log_out("unknown %d null %d", getsystem("nothing"), getsystem(0));
  log_out("set width %d sp_count %d", setsystem("width", 640), setsystem("sp_count", 5));
  log_out("set fullscreen to current %d", setsystem("fullscreen", 0));
  log_out("smoothing %d -> %d: %d", getsystem("smoothing"), setsystem("Smoothing", 0), getsystem("smoothing"));
  return 0;
}
