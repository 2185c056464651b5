// A voice's chain of effects: the effects of a buffer's effect set, in bit order, each with its
// running state. Made when the set is put on a buffer, fed parameters as they are accepted, and
// run by the mixer on the voice's samples (ApplyVoiceEffects, audio/voice_effects_hook.h).
#pragma once

#include <cstdint>

#include "audio/sound_effects_dsp.h"
#include "audio/voice_effects_hook.h"

struct VoiceEffects {
  uint32_t mask = 0;    // effect bits 0..7
  int rate = 0;         // output rate the state is sized for
  int buffer_rate = 0;  // the sound buffer's own rate; 0: the output rate
  ModDelayState chorus;
  CompressorState compressor;
  DistortionState distortion;
  EchoState echo;
  ModDelayState flanger;
  GargleState gargle;
  ParamEqState parameq;
  ReverbState reverb;
  uint8_t params[8][28] = {};  // the block each effect runs with
};

// The chain for the effect bits of mask, each effect with params[bit] (null: its default block).
// Blocks must have passed ValidSoundEffectParams. Null for an empty mask. The equaliser's centre
// and the distortion's post-EQ centre, bandwidth and pre-lowpass cutoff are held at a third of
// buffer_rate (the sound's own rate; 0: the output rate) when set above it.
VoiceEffects* CreateVoiceEffects(uint32_t mask, const void* const params[8], int rate, int buffer_rate = 0);
void FreeVoiceEffects(VoiceEffects* fx);
// New parameters for one effect of the chain (checked blocks only); its running state is kept.
void SetVoiceEffectParams(VoiceEffects* fx, int bit, const void* block);
