// The sound builtins no other script calls: the play position while paused and after a resume,
// and the compressor, distortion, flanger and reverb blocks set, removed and refused.
#include "../../../scripts/include/builtins.h"

// Six floats, 24 bytes in all. The setter gets only the block's address, so the member order is
// part of the call.
struct Compressor {
  float gain;
  float attack;
  float release;
  float threshold;
  float ratio;
  float predelay;
};
struct Distortion {
  float gain;
  float edge;
  float center;
  float bandwidth;
  float lowpass;
};
// The ints waveform and phase are as wide as the floats around them, so the block is 28 bytes
// without padding.
struct Flanger {
  float wet_dry;
  float depth;
  float feedback;
  float frequency;
  int waveform;
  float delay;
  int phase;
};
struct Reverb {
  float in_gain;
  float mix;
  float time;
  float high_ratio;
};

int main() {
  struct Compressor comp;
  struct Distortion dist;
  struct Flanger flanger;
  struct Reverb reverb;
  int a, b, c, d;
  comp.gain = 0.0;
  comp.attack = 10.0;
  comp.release = 200.0;
  comp.threshold = -20.0;
  comp.ratio = 3.0;
  comp.predelay = 4.0;
  dist.gain = -18.0;
  dist.edge = 15.0;
  dist.center = 2400.0;
  dist.bandwidth = 2400.0;
  dist.lowpass = 8000.0;
  flanger.wet_dry = 50.0;
  flanger.depth = 100.0;
  flanger.feedback = -50.0;
  flanger.frequency = 0.25;
  flanger.waveform = 1;
  flanger.delay = 2.0;
  flanger.phase = 2;
  reverb.in_gain = 0.0;
  reverb.mix = 0.0;
  reverb.time = 1000.0;
  reverb.high_ratio = 0.001;
  log_out("sizes %d %d %d %d", sizeof(comp), sizeof(dist), sizeof(flanger), sizeof(reverb));

  // Each result gets a statement of its own because arguments are evaluated last first, and the
  // load has to fall between these two reads.
  a = snd_getpos(0);
  snd_load(0, "tone.wav");
  b = snd_getpos(0);
  log_out("getpos empty %d stopped %d", a, b);
  // 200 ms into the 8 kHz tone, set while paused: the resumed sound is there.
  snd_play(0, 1);
  snd_pause(0);
  a = snd_setpos(0, 200);
  snd_replay(0);
  b = snd_getpos(0);
  c = snd_getpos(64);
  d = snd_getpos(-1);
  log_out("setpos %d getpos %d other slots %d %d", a, b, c, d);
  // Effects are heard from the next start, so the sound is stopped here and played again once all
  // four blocks are set.
  snd_stop(0);

  a = snd_setcompressor(0, &comp);
  b = snd_setdistortion(0, &dist);
  c = snd_setflanger(0, &flanger);
  d = snd_setreverb(0, &reverb);
  log_out("compressor %d distortion %d flanger %d reverb %d", a, b, c, d);
  a = snd_play(0, 0);
  log_out("played with them %d", a);
  // A null block takes an effect off. Each setter is asked for it, since one removal says nothing
  // of the others.
  a = snd_setcompressor(0, 0);
  b = snd_setdistortion(0, 0);
  c = snd_setflanger(0, 0);
  d = snd_setreverb(0, 0);
  log_out("removed %d %d %d %d", a, b, c, d);
  // Slots 5, 64 and -1 have had no load. The blocks are those used above, which leaves the slot as
  // the only difference.
  a = snd_setcompressor(5, &comp);
  b = snd_setdistortion(64, &dist);
  c = snd_setflanger(-1, &flanger);
  d = snd_setreverb(5, &reverb);
  log_out("no sound %d %d %d %d", a, b, c, d);
  snd_free(-1);
  return 5;
}
