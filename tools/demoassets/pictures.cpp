// The demo's pictures: shaded balls with soft alpha edges, a ring for the player, a logo with an
// arrow (so turns are visible) and a backdrop.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/demoassets/assets.h"

namespace demo_assets {

namespace {

// Packs the channels as 0xAARRGGBB. Clamping comes before the cast, so a sum above 255, such as a
// ball's highlight, saturates instead of wrapping; adding 0.5 rounds to nearest.
uint32_t Argb(double a, double r, double g, double b) {
  auto c = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0) + 0.5) & 0xFF; };
  return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

// All pixels start as 0, fully transparent, so the drawing code can skip whatever lies outside its
// shape. The size_t cast widens the product before it is multiplied.
Picture Blank(int w, int h) {
  Picture p;
  p.width = w;
  p.height = h;
  p.pixels.assign(static_cast<size_t>(w) * h, 0);
  return p;
}

// A lit sphere of radius r centred in a cell at (ox, oy); the edge is anti-aliased through alpha.
void DrawBall(Picture* p, int ox, int oy, int size, double r0, double g0, double b0) {
  // The radius stops 2 pixels short of the cell's edge: size 64 gives centre 32 and radius 30, so
  // the soft rim, which reaches half a pixel further, stays out of the neighbouring cell.
  const double c = size / 2.0, radius = size / 2.0 - 2;
  const double lx = -0.45, ly = -0.55, lz = 0.70;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Offsets are taken from the pixel's centre in units of the radius, so d is 1 exactly on the
      // rim.
      double dx = (x + 0.5 - c) / radius, dy = (y + 0.5 - c) / radius;
      double d = std::sqrt(dx * dx + dy * dy);
      // Coverage falls over one pixel across the rim: 1 from half a pixel inside, 0.5 on it, 0
      // from half a pixel outside.
      double cover = std::clamp((1.0 - d) * radius + 0.5, 0.0, 1.0);
      if (cover <= 0) continue;
      // Height of the unit sphere above this point, which with dx and dy is also its surface
      // normal. The max keeps sqrt from a negative argument on rim pixels just outside the circle.
      double nz = std::sqrt(std::max(0.0, 1 - dx * dx - dy * dy));
      // The light vector is close to unit length and y grows downwards, so the negative lx and ly
      // light the ball from the upper left.
      double diffuse = std::max(0.0, dx * lx + dy * ly + nz * lz);
      // The high power keeps the highlight small; it is added equally to all three channels, which
      // pulls the colour towards white.
      double spec = std::pow(std::max(0.0, dx * -0.3 + dy * -0.4 + nz * 0.87), 40) * 255;
      // The 0.25 keeps the unlit side visible. k can reach about 1.1, so bright colours rely on
      // the clamp in Argb.
      double k = 0.25 + 0.85 * diffuse;
      p->at(ox + x, oy + y) = Argb(255 * cover, r0 * k + spec, g0 * k + spec, b0 * k + spec);
    }
  }
}

Picture Balls() {
  Picture p = Blank(256, 64);
  DrawBall(&p, 0, 0, 64, 235, 60, 50);
  DrawBall(&p, 64, 0, 64, 60, 200, 80);
  DrawBall(&p, 128, 0, 64, 70, 110, 240);
  DrawBall(&p, 192, 0, 64, 240, 200, 40);
  return p;
}

// A glowing ring: alpha falls off on both sides of the circle.
Picture Ring() {
  Picture p = Blank(48, 48);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      double d = std::hypot(x + 0.5 - 24, y + 0.5 - 24);
      // Alpha peaks at distance 18 and reaches 0 five pixels either side, so the ring spans 13 to
      // 23 and fits the half-width of 24. At distance 20.5, a is 0.5.
      double a = std::max(0.0, 1.0 - std::fabs(d - 18) / 5.0);
      if (a > 0) p.at(x, y) = Argb(255 * a, 255, 255, 200 + 55 * a);
    }
  }
  return p;
}

// A rounded panel with diagonal stripes and a bold arrow pointing right.
Picture Logo() {
  Picture p = Blank(256, 128);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 256; ++x) {
      // Distance of the pixel beyond an inner rectangle inset by 16, zero inside it; the two parts
      // together measure how far into the rounded margin it lies.
      double qx = std::max({0.0, 16.0 - x, x - 239.0}), qy = std::max({0.0, 16.0 - y, y - 111.0});
      double corner = std::hypot(qx, qy);
      // Corner pixel (0, 0) is about 22.6 away and stays transparent, while the middle of a
      // straight side is 16 away and gets half coverage.
      double cover = std::clamp(16.5 - corner, 0.0, 1.0);
      if (cover <= 0) continue;
      // x + y is constant along a diagonal, so each 16 steps of it switch between plain and
      // lightened bands.
      bool stripe = ((x + y) / 16) % 2 == 0;
      double t = y / 127.0;
      double r = 40 + 60 * t, g = 60 + 120 * (1 - t), b = 160 + 80 * t;
      if (stripe) r += 30, g += 30, b += 20;
      // The corner test bends the border round the corners; the x and y tests give the same
      // 4-pixel band along the straight sides.
      bool border = corner > 12.5 || x < 4 || x > 251 || y < 4 || y > 123;
      // A shaft 28 rows high, then a head whose half-height shrinks from 48 at x = 150 to a single
      // row at x = 213.
      bool arrow =
          (x >= 40 && x < 150 && y >= 50 && y < 78) || (x >= 150 && x < 214 && std::abs(y - 64) < (214 - x) * 0.75);
      if (arrow) r = 255, g = 250, b = 240;
      if (border) r = 255, g = 210, b = 60;
      p.at(x, y) = Argb(255 * cover, r, g, b);
    }
  }
  return p;
}

// The backdrop: a vertical gradient with a faint grid.
Picture Backdrop() {
  Picture p = Blank(640, 480);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      double t = y / 479.0;
      double r = 20 + 30 * t, g = 30 + 40 * t, b = 70 + 60 * (1 - t);
      if (x % 40 == 0 || y % 40 == 0) r += 18, g += 18, b += 24;
      p.at(x, y) = Argb(255, r, g, b);
    }
  }
  return p;
}

}  // namespace

bool WritePng(const std::filesystem::path& path, const Picture& picture, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + path.string();
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Allocated before setjmp, so a jump back from libpng cannot skip the vector's construction or
  // its destructor.
  std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 4);
  bool ok = png && info;
  // setjmp returns 0 on the first pass; a libpng error in the calls below jumps back here with a
  // nonzero value and lands in the else branch.
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        // PNG wants the bytes in the order R, G, B, A: 0x80FF0000 is written as FF 00 00 80.
        uint32_t v = picture.pixels[static_cast<size_t>(y) * picture.width + x];
        row[x * 4 + 0] = (v >> 16) & 0xFF;
        row[x * 4 + 1] = (v >> 8) & 0xFF;
        row[x * 4 + 2] = v & 0xFF;
        row[x * 4 + 3] = v >> 24;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // fclose stands first so that it runs even after a failure, and because buffered data may only
  // fail to reach the disk here.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) *error = "cannot write " + path.string();
  return ok;
}

bool WritePictures(const std::filesystem::path& dir, std::string* error) {
  return WritePng(dir / "balls.png", Balls(), error) && WritePng(dir / "ring.png", Ring(), error) &&
         WritePng(dir / "logo.png", Logo(), error) && WritePng(dir / "backdrop.png", Backdrop(), error);
}

}  // namespace demo_assets
