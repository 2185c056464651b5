// The per-voice effect chain the mixer runs on each voice before it is summed. The chain itself
// (chorus, compressor, distortion, echo, flanger, gargle, equaliser, reverb) lives with the
// effects; the mixer only holds a pointer per voice and calls through here.
#pragma once

// Opaque to the mixer: made and owned by the effects code, null for a voice without effects.
struct VoiceEffects;

// Processes `frames` frames of interleaved left/right float samples in place, at `rate` Hz (the
// output rate). A null fx returns at once.
void ApplyVoiceEffects(VoiceEffects* fx, float* stereo, int frames, int rate);
