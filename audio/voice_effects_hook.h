// The mixer's hook for per-voice effects: called for each voice that has effects, on its own
// samples, before the voices are summed.
#pragma once

struct VoiceEffects;

// stereo: interleaved left/right float samples at the output rate, processed in place. A null fx
// returns at once.
void ApplyVoiceEffects(VoiceEffects* fx, float* stereo, int frames, int rate);
