// The MIDI builtins on the headless device: volume before and after a load, play state, nested
// pauses, repeat, stop and free.
#include "../../../scripts/include/builtins.h"

int main() {
  int a, b, c;
  a = midi_setvol(50);
  b = midi_getvol();
  log_out("before load setvol %d getvol %d", a, b);
  a = midi_load("missing.mid");
  b = midi_load("song.mid");
  c = midi_getvol();
  log_out("load missing %d song %d getvol %d", a, b, c);
  a = midi_play(0);
  b = midi_isplay();
  c = midi_getpos();
  log_out("play %d isplay %d getpos %d", a, b, c);
  a = midi_setvol(40);
  b = midi_getvol();
  log_out("setvol %d getvol %d", a, b);
  a = midi_pause();
  b = midi_isplay();
  c = midi_getpos();
  log_out("pause %d isplay %d getpos %d", a, b, c);
  a = midi_pause();
  b = midi_replay();
  c = midi_isplay();
  log_out("pause %d replay %d isplay %d", a, b, c);
  a = midi_replay();
  b = midi_isplay();
  log_out("replay %d isplay %d", a, b);
  log_out("repeat %d", midi_repeat(1));
  a = midi_stop(0);
  b = midi_isplay();
  log_out("stop %d isplay %d", a, b);
  a = midi_free();
  b = midi_isplay();
  c = midi_getvol();
  log_out("free %d isplay %d getvol %d", a, b, c);
  return 5;
}
