/*
 * Checks effect parameter blocks coming from scripts and supplies the blocks used before any are
 * accepted. An effect bit selects both the struct a raw block is read as and its default, so the
 * two public functions must agree with the enum's order. Checking copies the block into a local
 * struct and tests each field, changing nothing.
 */
#include "audio/sound_effects_params.h"

#include <cstring>

namespace {

// Written so that NaN fails. The bounds are compared as the floats a script writes (0.999 as a
// float is slightly above 0.999).
bool In(float v, double lo, double hi) { return v >= static_cast<float>(lo) && v <= static_cast<float>(hi); }
bool InInt(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Copying with memcpy avoids alignment and aliasing trouble, as block may sit at any address;
// sizeof(T) bytes must be readable there.
template <typename T>
T Read(const void* block) {
  T p;
  std::memcpy(&p, block, sizeof(T));
  return p;
}

// Only the delay limit differs between the two users: a delay of 16 ms passes for chorus (20) and
// fails for flanger (4).
bool ValidModDelay(const ModDelayParams& p, float max_delay) {
  return In(p.wet_dry_mix, 0, 100) && In(p.depth, 0, 100) && In(p.feedback, -99, 99) && In(p.frequency, 0, 10) &&
         InInt(p.waveform, 0, 1) && In(p.delay, 0, max_delay) && InInt(p.phase, 0, 4);
}

const ModDelayParams kChorusDefault{50, 10, 25, 1.1f, 1, 16, 3};
const CompressorParams kCompressorDefault{0, 10, 200, -20, 3, 4};
const DistortionParams kDistortionDefault{-18, 15, 2400, 2400, 8000};
const EchoParams kEchoDefault{50, 50, 500, 500, 0};
const ModDelayParams kFlangerDefault{50, 100, -50, 0.25f, 1, 2, 2};
const GargleParams kGargleDefault{20, 0};
const ParamEqParams kParamEqDefault{8000, 12, 0};
// The ratio sits exactly on its lower bound and still passes, because In rounds 0.001 to float
// before comparing.
const ReverbParams kReverbDefault{0, 0, 1000, 0.001f};

}  // namespace

bool ValidSoundEffectParams(int bit, const void* block) {
  if (!block) return false;
  switch (bit) {
    case kFxChorus: return ValidModDelay(Read<ModDelayParams>(block), 20);
    case kFxFlanger: return ValidModDelay(Read<ModDelayParams>(block), 4);
    case kFxCompressor: {
      const auto p = Read<CompressorParams>(block);
      return In(p.gain, -60, 60) && In(p.attack, 0.01, 500) && In(p.release, 50, 3000) && In(p.threshold, -60, 0) &&
             In(p.ratio, 1, 100) && In(p.predelay, 0, 4);
    }
    case kFxDistortion: {
      const auto p = Read<DistortionParams>(block);
      return In(p.gain, -60, 0) && In(p.edge, 0, 100) && In(p.post_eq_center_frequency, 100, 8000) &&
             In(p.post_eq_bandwidth, 100, 8000) && In(p.pre_lowpass_cutoff, 100, 8000);
    }
    case kFxEcho: {
      const auto p = Read<EchoParams>(block);
      return In(p.wet_dry_mix, 0, 100) && In(p.feedback, 0, 100) && In(p.left_delay, 1, 2000) &&
             In(p.right_delay, 1, 2000) && InInt(p.pan_delay, 0, 1);
    }
    case kFxGargle: {
      const auto p = Read<GargleParams>(block);
      // Both fields are unsigned, so a script's -1 arrives as 4294967295 and fails the upper
      // bounds.
      return p.rate_hz >= 1 && p.rate_hz <= 1000 && p.wave_shape <= 1;
    }
    case kFxParamEq: {
      const auto p = Read<ParamEqParams>(block);
      return In(p.center, 80, 16000) && In(p.bandwidth, 1, 36) && In(p.gain, -15, 15);
    }
    case kFxReverb: {
      const auto p = Read<ReverbParams>(block);
      return In(p.in_gain, -96, 0) && In(p.reverb_mix, -96, 0) && In(p.reverb_time, 0.001, 3000) &&
             In(p.high_freq_rt_ratio, 0.001, 0.999);
    }
    default: return false;
  }
}

const void* DefaultSoundEffectParams(int bit) {
  // Indexed by effect bit, so the order must follow SoundEffectBit. The pointers stay valid for
  // the whole run, and the bit tells which struct each one points to.
  static const void* const kDefaults[kSoundEffectCount] = {&kChorusDefault,  &kCompressorDefault, &kDistortionDefault,
                                                           &kEchoDefault,    &kFlangerDefault,    &kGargleDefault,
                                                           &kParamEqDefault, &kReverbDefault};
  return bit >= 0 && bit < kSoundEffectCount ? kDefaults[bit] : nullptr;
}
