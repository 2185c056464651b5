// Small PNG reading and writing for the demo's screenshot references (RGB, 8 bits a channel).
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace demo_test {

// Rows are packed with no padding, so the pixel at x, y starts at (y * width + x) * 3. In a 4 by 2
// image, row 1 starts at byte 12 of 24.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

inline bool WriteRgbPng(const std::string& path, const RgbImage& image) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  // libpng reports an error by jumping back here with a non-zero value, which takes the else
  // branch. Both outcomes then share the clean-up below.
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
      png_write_row(png, const_cast<uint8_t*>(&image.rgb[static_cast<size_t>(y) * image.width * 3]));
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Closing comes first in the condition so that it happens after a failure too. Its result counts
  // because buffered bytes may only reach the disk now.
  return std::fclose(f) == 0 && ok;
}

inline bool ReadRgbPng(const std::string& path, RgbImage* image) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_info(png, info);
    // These calls only request conversions; png_read_update_info applies them to info, so the
    // channel count below is the converted one.
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_palette_to_rgb(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    image->width = static_cast<int>(png_get_image_width(png, info));
    image->height = static_cast<int>(png_get_image_height(png, info));
    // The buffer holds three bytes a pixel, so another layout is refused before a row is read. The
    // size is already stored by then, so use the image only after true.
    ok = png_get_channels(png, info) == 3;
    if (ok) {
      image->rgb.assign(static_cast<size_t>(image->width) * image->height * 3, 0);
      for (int y = 0; y < image->height; ++y)
        png_read_row(png, &image->rgb[static_cast<size_t>(y) * image->width * 3], nullptr);
    }
  } else {
    ok = false;
  }
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  std::fclose(f);
  return ok;
}

}  // namespace demo_test
