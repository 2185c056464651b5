// The demo's generated data: each writer computes one kind of asset and writes it under a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace demo_assets {

// 32-bit pictures, 0xAARRGGBB per pixel, rows top to bottom.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

bool WritePng(const std::filesystem::path& path, const Picture& picture, std::string* error);
bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string* error);

bool WritePictures(const std::filesystem::path& dir, std::string* error);
bool WriteModels(const std::filesystem::path& dir, std::string* error);
bool WriteSounds(const std::filesystem::path& dir, std::string* error);
bool WriteSong(const std::filesystem::path& dir, std::string* error);
bool WriteMovie(const std::filesystem::path& dir, std::string* error);

bool WriteAll(const std::filesystem::path& dir, std::string* error);

}  // namespace demo_assets
