// Band-limited resampling (Kaiser-windowed sinc interpolation) of one voice's float samples to
// the output rate: flat within 0.1 dB up to 0.45 of the lower of the two rates, and at least 80 dB
// down from half the lower rate on, so neither images of the source nor what lies above the
// output's Nyquist frequency reach the mix. Any ratio, changing from call to call without a click: positions are 32.32
// fixed point in source frames and the filter is evaluated at each output frame's position.
#pragma once

#include <cstdint>

// Filter half-width in source frames at ratios up to 1 (taps each side of a position).
constexpr int kResampleHalfTaps = 48;

// Source frames needed on each side of a position for a step (source frames per output frame,
// 32.32): frames floor(p) - reach + 1 .. floor(p) + reach must exist.
int ResampleReach(uint64_t step);

// Writes `frames` interleaved stereo frames to out. Output frame i is the band-limited value of
// the planar source (left, right) at position pos + i * step, measured from src[0]. The caller
// provides every frame within ResampleReach(step) of every position. A step of exactly one frame
// at a whole position copies the samples.
void ResampleStereo(const float* left, const float* right, uint64_t pos, uint64_t step, float* out, int frames);

// The resampler runs its AVX2 routines, chosen once at start where the processor has them; tests
// and benchmarks switch to the portable routines, which give the same samples, and back. Returns
// whether the AVX2 routines are now in use. Not meant to change while voices are mixed.
bool UseResampleAvx2(bool on);
