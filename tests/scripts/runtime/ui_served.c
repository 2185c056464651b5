// Builtins that the UI thread serves, as a game meets them: the sound, MIDI and CD services, the
// movie player and the input state. scriptc --run and the headless engine give the same answers
// (the folder's configure.cfg turns MIDI and CD audio on for both).
// Run from a scratch folder that holds a copy of the shipped header, click.wav, song.mid and a
// "cd" folder with a track 2.
#include "builtins.h"

char keys[256];
int mouse[4];

int main() {
  int a, b;
  a = snd_setmargin(100);
  b = snd_load(1, "click.wav");
  log_out("snd_setmargin %d snd_load %d", a, b);
  a = snd_setvol(1, 50);
  b = snd_getvol(1);
  log_out("snd_setvol %d snd_getvol %d", a, b);
  a = snd_loads(2, "click.wav");
  log_out("snd_loads %d snd_getlen %d", a, snd_getlen(2) > 0);
  a = midi_load("song.mid");
  b = midi_setvol(40);
  log_out("midi_load %d midi_setvol %d midi_getvol %d", a, b, midi_getvol());
  a = cd_setvol(50);
  b = cd_getvol();
  log_out("cd_setvol %d cd_getvol %d", a, b);
  log_out("media_open %d media_isplay %d", media_open("none.mpg"), media_isplay());
  a = getkey(keys);
  b = getmouse(mouse);
  log_out("getkey %d getmouse %d", a, b);
  return 7;
}
