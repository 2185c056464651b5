// The sample rates a stream of sound can have. A header that claims another one is broken or
// hostile: resampling from it would cost time and memory out of all proportion to the file.
#pragma once

#include <cstdint>

constexpr int64_t kMinAudioRate = 1000;
constexpr int64_t kMaxAudioRate = 384000;

constexpr bool IsAudioRate(int64_t hz) { return hz >= kMinAudioRate && hz <= kMaxAudioRate; }
