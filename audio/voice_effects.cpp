/*
 * Turns a mask of effects and their raw parameter blocks into a chain that filters a voice's
 * samples in place. Creation copies the blocks into the chain, then sizes each masked effect for
 * the output rate and derives its coefficients. The stored blocks stay the source for later
 * set-ups: a parameter change overwrites one and sets that effect again, and a change of output
 * rate rebuilds the whole chain from them.
 */
#include "audio/voice_effects.h"

#include <algorithm>
#include <cstring>

namespace {

template <typename T>
T Block(const VoiceEffects* fx, int bit) {
  // Copied out because the block is a plain byte array, with no promise of T's alignment; T must
  // fit its 28 bytes.
  T p;
  std::memcpy(&p, fx->params[bit], sizeof(T));
  return p;
}

// The highest frequency the equaliser and the distortion's filters may be set to: a third of the
// buffer's rate.
float FilterLimit(const VoiceEffects* fx) {
  // A 22050 Hz buffer gives 7350 Hz whatever the output rate; with buffer_rate 0 the limit follows
  // fx->rate and moves when that changes.
  return static_cast<float>((fx->buffer_rate > 0 ? fx->buffer_rate : fx->rate) / 3.0);
}

DistortionParams LimitedDistortion(const VoiceEffects* fx) {
  // Only this copy is limited. The stored block keeps the requested values, so a later set-up at a
  // higher rate can use more of them.
  DistortionParams p = Block<DistortionParams>(fx, kFxDistortion);
  const float top = FilterLimit(fx);
  p.post_eq_center_frequency = std::min(p.post_eq_center_frequency, top);
  p.post_eq_bandwidth = std::min(p.post_eq_bandwidth, top);
  p.pre_lowpass_cutoff = std::min(p.pre_lowpass_cutoff, top);
  return p;
}

ParamEqParams LimitedParamEq(const VoiceEffects* fx) {
  ParamEqParams p = Block<ParamEqParams>(fx, kFxParamEq);
  p.center = std::min(p.center, FilterLimit(fx));
  return p;
}

void SetOne(VoiceEffects* fx, int bit) {
  switch (bit) {
    case kFxChorus: SetModDelay(&fx->chorus, Block<ModDelayParams>(fx, bit)); break;
    case kFxCompressor: SetCompressor(&fx->compressor, Block<CompressorParams>(fx, bit)); break;
    case kFxDistortion: SetDistortion(&fx->distortion, LimitedDistortion(fx)); break;
    case kFxEcho: SetEcho(&fx->echo, Block<EchoParams>(fx, bit)); break;
    case kFxFlanger: SetModDelay(&fx->flanger, Block<ModDelayParams>(fx, bit)); break;
    case kFxGargle: SetGargle(&fx->gargle, Block<GargleParams>(fx, bit)); break;
    case kFxParamEq: SetParamEq(&fx->parameq, LimitedParamEq(fx)); break;
    case kFxReverb: SetReverb(&fx->reverb, Block<ReverbParams>(fx, bit)); break;
    default: break;
  }
}

// Sizes and clears every effect of the chain for a rate, then sets its parameters again (the
// coefficients depend on the rate).
void Prepare(VoiceEffects* fx, int rate) {
  // Must be stored before the loop, since FilterLimit may read it through SetOne.
  fx->rate = rate;
  for (int bit = 0; bit < kSoundEffectCount; ++bit) {
    if (!(fx->mask & (1u << bit))) continue;
    switch (bit) {
      case kFxChorus: PrepareModDelay(&fx->chorus, rate, 20); break;
      case kFxCompressor: PrepareCompressor(&fx->compressor, rate); break;
      case kFxDistortion: PrepareDistortion(&fx->distortion, rate); break;
      case kFxEcho: PrepareEcho(&fx->echo, rate); break;
      case kFxFlanger: PrepareModDelay(&fx->flanger, rate, 4); break;
      case kFxGargle: PrepareGargle(&fx->gargle, rate); break;
      case kFxParamEq: PrepareParamEq(&fx->parameq, rate); break;
      case kFxReverb: PrepareReverb(&fx->reverb, rate); break;
      default: break;
    }
    SetOne(fx, bit);
  }
}

}  // namespace

VoiceEffects* CreateVoiceEffects(uint32_t mask, const void* const params[8], int rate, int buffer_rate) {
  mask &= 0xFF;
  if (mask == 0) return nullptr;
  VoiceEffects* fx = new VoiceEffects();
  fx->mask = mask;
  fx->buffer_rate = std::max(buffer_rate, 0);
  for (int bit = 0; bit < kSoundEffectCount; ++bit) {
    // Blocks are filled for effects outside the mask too, so none is left unset.
    const void* p = params && params[bit] ? params[bit] : DefaultSoundEffectParams(bit);
    std::memcpy(fx->params[bit], p, kSoundEffectBytes[bit]);
  }
  Prepare(fx, rate > 0 ? rate : 22050);
  return fx;
}

void FreeVoiceEffects(VoiceEffects* fx) { delete fx; }

void SetVoiceEffectParams(VoiceEffects* fx, int bit, const void* block) {
  if (!fx || bit < 0 || bit >= kSoundEffectCount || !block) return;
  // Stored as well as applied, or the next Prepare would bring back the old values.
  std::memcpy(fx->params[bit], block, kSoundEffectBytes[bit]);
  if (fx->mask & (1u << bit)) SetOne(fx, bit);
}

void ApplyVoiceEffects(VoiceEffects* fx, float* stereo, int frames, int rate) {
  if (!fx || frames <= 0) return;
  // A new rate clears the running state, so echo and reverb tails are cut; a rate of 0 or less
  // keeps the current set-up.
  if (rate > 0 && rate != fx->rate) Prepare(fx, rate);
  const uint32_t m = fx->mask;
  // Each effect works on the output of the one before, so the order of these calls shapes the
  // sound.
  if (m & (1u << kFxChorus)) ProcessModDelay(&fx->chorus, stereo, frames);
  if (m & (1u << kFxCompressor)) ProcessCompressor(&fx->compressor, stereo, frames);
  if (m & (1u << kFxDistortion)) ProcessDistortion(&fx->distortion, stereo, frames);
  if (m & (1u << kFxEcho)) ProcessEcho(&fx->echo, stereo, frames);
  if (m & (1u << kFxFlanger)) ProcessModDelay(&fx->flanger, stereo, frames);
  if (m & (1u << kFxGargle)) ProcessGargle(&fx->gargle, stereo, frames);
  if (m & (1u << kFxParamEq)) ProcessParamEq(&fx->parameq, stereo, frames);
  if (m & (1u << kFxReverb)) ProcessReverb(&fx->reverb, stereo, frames);
}
