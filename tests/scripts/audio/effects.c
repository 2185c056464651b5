// The effect builtins with the parameter blocks scripts pass: set, heard from the next start, a
// block out of range answered 1 and refused at the start, removal with a null block.
#include "../../../scripts/include/builtins.h"

struct Echo { float wet_dry; float feedback; float left; float right; int pan; };
struct Gargle { int rate; int shape; };
struct ParamEq { float center; float bandwidth; float gain; };

int main() {
  struct Echo echo;
  struct Gargle gargle;
  struct ParamEq eq;
  int a, b, c, d;
  echo.wet_dry = 50.0;
  echo.feedback = 25.0;
  echo.left = 120.0;
  echo.right = 240.0;
  echo.pan = 1;
  gargle.rate = 2000;
  gargle.shape = 0;
  eq.center = 1000.0;
  eq.bandwidth = 12.0;
  eq.gain = -6.0;
  log_out("sizes %d %d %d", sizeof(echo), sizeof(gargle), sizeof(eq));
  a = snd_setecho(0, &echo);
  snd_load(0, "tone.wav");
  b = snd_setecho(0, &echo);
  c = snd_setparameq(0, &eq);
  d = snd_setgargle(0, &gargle);
  log_out("empty %d echo %d eq %d gargle %d", a, b, c, d);
  a = snd_play(0, 1);
  echo.left = 2500.0;
  b = snd_setecho(0, &echo);
  c = snd_play(0, 1);
  d = snd_setparameq(0, 0);
  log_out("play %d bad echo %d play %d no eq %d", a, b, c, d);
  return 3;
}
