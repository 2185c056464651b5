#include "platform/audio_capture.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "samples are written as they lie in memory");

namespace {

std::FILE* g_file = nullptr;
int g_rate = 0, g_channels = 0;
uint64_t g_frames = 0, g_frames_at_header = 0;

// RIFF header, fmt chunk (IEEE float), fact chunk and the data chunk's header: 58 bytes.
constexpr long kHeaderBytes = 58;
// A data chunk stops growing before its size would overflow 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderBytes;

void Put16(uint8_t*& p, uint32_t v) {
  *p++ = static_cast<uint8_t>(v);
  *p++ = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t*& p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p, v >> 16);
}

void WriteHeader() {
  const uint32_t block = static_cast<uint32_t>(g_channels) * 4;
  const uint32_t data = static_cast<uint32_t>(g_frames * block);
  uint8_t h[kHeaderBytes];
  uint8_t* p = h;
  std::memcpy(p, "RIFF", 4), p += 4;
  Put32(p, static_cast<uint32_t>(kHeaderBytes - 8) + data);
  std::memcpy(p, "WAVEfmt ", 8), p += 8;
  Put32(p, 18);
  Put16(p, 3);  // IEEE float
  Put16(p, static_cast<uint32_t>(g_channels));
  Put32(p, static_cast<uint32_t>(g_rate));
  Put32(p, static_cast<uint32_t>(g_rate) * block);
  Put16(p, block);
  Put16(p, 32);
  Put16(p, 0);
  std::memcpy(p, "fact", 4), p += 4;
  Put32(p, 4);
  Put32(p, static_cast<uint32_t>(g_frames));
  std::memcpy(p, "data", 4), p += 4;
  Put32(p, data);
  const long at = std::ftell(g_file);
  std::fseek(g_file, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, g_file);
  std::fseek(g_file, at < kHeaderBytes ? kHeaderBytes : at, SEEK_SET);
  std::fflush(g_file);
  g_frames_at_header = g_frames;
}

}  // namespace

bool OpenAudioCapture(const std::string& path, int rate, int channels) {
  CloseAudioCapture();
  if (path.empty() || rate <= 0 || channels <= 0) return false;
  g_file = std::fopen(path.c_str(), "wb");
  if (!g_file) {
    std::fprintf(stderr, "sound capture: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  g_rate = rate;
  g_channels = channels;
  g_frames = 0;
  WriteHeader();
  return true;
}

void WriteAudioCapture(const float* samples, int frames) {
  if (!g_file || frames <= 0) return;
  const uint64_t block = static_cast<uint64_t>(g_channels) * 4;
  const uint64_t room = (kMaxDataBytes - g_frames * block) / block;
  const uint64_t n = frames < 0 ? 0 : (static_cast<uint64_t>(frames) < room ? static_cast<uint64_t>(frames) : room);
  if (n == 0) return;
  // Little-endian floats as the file format wants them (the host is little-endian).
  std::fwrite(samples, block, n, g_file);
  g_frames += n;
  if (g_frames - g_frames_at_header >= static_cast<uint64_t>(g_rate)) WriteHeader();
}

void CloseAudioCapture() {
  if (!g_file) return;
  WriteHeader();
  std::fclose(g_file);
  g_file = nullptr;
}
