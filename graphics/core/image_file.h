// Image file readers and writers behind gload and gsave. Readers open through the file layer and
// return a new plane or null; writers write a rectangle of a plane (null = whole plane) to a plain
// file and return 1 or 0. None shows a message: LoadPlane and SavePlane report with the file name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/core/plane.h"

Plane* ReadBmp(const char* path);
int WriteBmp(const char* path, const Plane* plane, const RECT* rect);
Plane* ReadPng(const char* path);
int WritePng(const char* path, const Plane* plane, const RECT* rect);
Plane* ReadJpeg(const char* path);
int WriteJpeg(const char* path, const Plane* plane, const RECT* rect, int quality);

// Readers refuse pictures of more pixels than this (0 = no limit beyond the address space), and
// pictures whose pixel block would not fit in the script memory still free, before allocating or
// decoding anything: a header of a few bytes must not make them reserve gigabytes. The default,
// kImageDefaultMaxPixels (64 Mi pixels, 8192 x 8192), is far past any picture a game shows; fuzz
// targets lower it further.
constexpr uint64_t kImageDefaultMaxPixels = uint64_t{1} << 26;
extern uint64_t g_image_max_pixels;
// The rule above for a picture of the given size and plane depth.
bool ImageSizeAllowed(uint64_t width, uint64_t height, int depth);

// The same readers over bytes in memory (fuzzing and tests).
Plane* ReadBmpMemory(const uint8_t* data, size_t size);
Plane* ReadPngMemory(const uint8_t* data, size_t size);
Plane* ReadJpegMemory(const uint8_t* data, size_t size);
