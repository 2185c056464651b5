// A tone at volume 50 panned to the right by 50: what the recorded mix is measured against.
#include "../../../scripts/include/builtins.h"

int main() {
  int a, b, c, d;
  a = snd_load(0, "tone.wav");
  b = snd_setvol(0, 50);
  c = snd_setpan(0, 50);
  d = snd_play(0, 1);
  log_out("load %d setvol %d setpan %d play %d", a, b, c, d);
  return 0;
}
