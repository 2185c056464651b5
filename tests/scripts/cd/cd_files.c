// The cd_* builtins over a folder of track files (tracks 2, 3 and 5; 1 and 4 are data tracks).
#include "../../../scripts/include/builtins.h"

int main() {
  int a, b, c, d;
  a = cd_getlen(0);
  b = cd_getlen(2);
  c = cd_getlen(4);
  d = cd_getlen(6);
  log_out("len %d %d %d %d", a, b, c, d);
  a = cd_play(4, 0);
  b = cd_play(2, 0);
  c = cd_isplay();
  d = cd_getpos(0);
  log_out("data %d play %d isplay %d pos %d", a, b, c, d);
  a = cd_setvol(50);
  b = cd_getvol();
  c = cd_pause();
  d = cd_isplay();
  log_out("setvol %d getvol %d pause %d isplay %d", a, b, c, d);
  a = cd_replay();
  b = cd_isplay();
  c = cd_repeat(3);
  d = cd_stop(0);
  log_out("replay %d isplay %d repeat %d stop %d isplay %d", a, b, c, d, cd_isplay());
  return 5;
}
