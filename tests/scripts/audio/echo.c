// An echo on a click, left playing: what the recorded mix is measured against.
#include "../../../scripts/include/builtins.h"

struct Echo { float wet_dry; float feedback; float left; float right; int pan; };

int main() {
  struct Echo echo;
  int a, b, c;
  echo.wet_dry = 50.0;
  echo.feedback = 50.0;
  echo.left = 50.0;
  echo.right = 120.0;
  echo.pan = 0;
  a = snd_load(0, "click.wav");
  b = snd_setecho(0, &echo);
  c = snd_play(0, 0);
  log_out("load %d setecho %d play %d", a, b, c);
  return 0;
}
