// The sound builtins on the headless device: load, play state, volume, pan, frequency, lengths,
// comments and the every-slot forms.
#include "../../../scripts/include/builtins.h"

// Slot 0 takes tone.wav through snd_load, slot 1 through snd_loads, and slot 2 is given a missing
// file. Later steps build on the state earlier ones left, so moving a call can change the lines
// logged after it.
int main() {
  char text[256];
  int chorus[7];
  int a, b, c, d;
  a = snd_load(0, "tone.wav");
  b = snd_loads(1, "tone.wav");
  c = snd_load(2, "missing.wav");
  log_out("load %d loads %d missing %d", a, b, c);
  a = snd_play(0, 1);
  b = snd_isplay(0);
  c = snd_play(3, 0);
  d = snd_play(-1, 0);
  log_out("play %d isplay %d empty %d all %d", a, b, c, d);
  a = snd_setvol(0, 50);
  b = snd_getvol(0);
  log_out("setvol %d getvol %d", a, b);
  a = snd_setpan(0, -50);
  b = snd_getpan(0);
  log_out("setpan %d getpan %d", a, b);
  a = snd_setvol(-1, 80);
  b = snd_getvol(-1);
  log_out("master %d %d", a, b);
  a = snd_setfreq(0, 50);
  b = snd_getfreq(0);
  c = snd_setfreq(0, 0);
  d = snd_getfreq(0);
  log_out("freq %d %d %d %d", a, b, c, d);
  a = snd_getlen(0);
  b = snd_getlen(1);
  log_out("len %d %d", a, b);
  // The same call on the snd_loads slot and then on the snd_load slot, so a difference between the
  // two shows.
  a = snd_setloop(1, 100);
  b = snd_setloop(0, 100);
  log_out("loop %d %d", a, b);
  a = snd_pause(0);
  b = snd_isplay(0);
  c = snd_replay(0);
  d = snd_isplay(0);
  log_out("pause %d isplay %d replay %d isplay %d", a, b, c, d);
  log_out("setpos %d", snd_setpos(0, 10));
  log_out("text %d", snd_gettext(1, text));
  a = snd_setchorus(0, chorus);
  b = snd_setchorus(5, chorus);
  log_out("chorus %d %d", a, b);
  log_out("margin %d", snd_setmargin(0));
  // -1 addresses every slot; asking slot 0 afterwards shows whether the call reached it.
  a = snd_stop(-1);
  b = snd_isplay(0);
  log_out("stop %d isplay %d", a, b);
  a = snd_free(-1);
  b = snd_isplay(0);
  log_out("free %d isplay %d", a, b);
  return 7;
}
