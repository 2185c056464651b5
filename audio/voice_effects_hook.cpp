#include "audio/voice_effects_hook.h"

// No effect chain yet: every voice passes through unchanged.
void ApplyVoiceEffects(VoiceEffects* fx, float* stereo, int frames, int rate) {
  (void)fx;
  (void)stereo;
  (void)frames;
  (void)rate;
}
