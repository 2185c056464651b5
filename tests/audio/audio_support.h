// Sound fixtures the tests make themselves: WAVE files (PCM and MS-ADPCM) and Ogg Vorbis streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audio_test {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v);
void Put32(Bytes& b, uint32_t v);

// A RIFF WAVE file with a plain 16-byte PCM fmt chunk.
Bytes PcmWave(int channels, int rate, int bits, const Bytes& data);
// A RIFF WAVE file with an MS-ADPCM fmt chunk (the standard seven coefficient pairs).
Bytes AdpcmWave(int channels, int rate, int block_align, int samples_per_block, const Bytes& data);
extern const int16_t kAdpcmCoefficients[7][2];
// 16-bit samples as little-endian bytes.
Bytes Samples16(const std::vector<int16_t>& s);

// An Ogg Vorbis stream of the given interleaved samples, with raw user comments ("KEY=text").
Bytes OggVorbis(int channels, int rate, const std::vector<int16_t>& samples, const std::vector<std::string>& comments);

// Sets the checksum of every page of an Ogg file again after a test patched it.
void ResealOggPages(Bytes* file);

// Writes bytes to a fresh file under the test's temporary folder; returns its path.
std::string WriteTemp(const std::string& name, const Bytes& bytes);

}  // namespace audio_test
