// Every triangle kind against a plain per-pixel rasteriser written out step by step from the
// rules: corner order, f32 set-up, 16.16 edges, the right-to-left span with its depth test, and
// the pixel formulas. Random triangles (clipped, degenerate, overlapping, on every target depth)
// must leave the same pixel bytes and the same z-buffer.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "graphics/p3d/raster.h"
#include "p3d_test_support.h"

namespace {

using namespace p3dtest;

// The order matters: the test draws a kind as a number from 0 to 3 and takes any value below
// kTextured as untextured.
enum Kind { kFlat, kGouraud, kTextured, kTexturedGouraud };

// The range check is done in double, which holds each f32 exactly. NaN fails both comparisons and,
// like any value outside the range, gives INT32_MIN. The lower bound is one below INT32_MIN
// because -2147483648.0 itself is in range.
int32_t Trunc32(float v) {
  const double d = v;
  if (!(d > -2147483649.0 && d < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}
// As Trunc32, for 64 bits. Here -2^63 fails the check, but the value returned for it is the same.
int64_t Trunc64(float v) {
  const double d = v;
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}
// Add and Mul wrap modulo 2^32 by going through unsigned; overflow in plain signed arithmetic
// would be undefined.
int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t Mul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
uint8_t Byte(uint32_t v, int k) { return static_cast<uint8_t>(v >> (8 * k)); }

// One triangle's inputs, per corner in input order.
struct RefTriangle {
  Kind kind;
  // Read for the untextured kinds only; a textured triangle ignores it.
  int additive;
  // Borrowed pointers: the vertices must outlive the triangle's drawing.
  const ProjectedVertex* v[3];
  uint32_t light, colour;  // face light (flat, textured) and the triangle's colour
  // u, v pairs in 16.16, corner by corner. The set-up reads them as unsigned, so -1 counts as
  // 4294967295.
  int32_t uv[6];
  // With a null texture, or one of another depth than the target, the textured kinds draw nothing.
  const Plane* texture;
};

// Sorts the corners by row, derives a step per pixel and per row for each quantity, then fills the
// rows above and below the middle corner. Interpolated values are followed along the right edge
// only, and each row is walked leftwards from there. The order of the f32 operations is part of
// the reference: regrouping them can change the rounding and so the bytes compared.
void DrawReference(Plane* p, RECT clip, int32_t* zbuffer, const RefTriangle& tri) {
  const int bpp = p->depth / 8;
  const bool textured = tri.kind == kTextured || tri.kind == kTexturedGouraud;
  if (textured && (!tri.texture || tri.texture->depth != p->depth)) return;
  const bool channels = tri.kind == kGouraud || tri.kind == kTexturedGouraud;

  // Per-corner quantities: inv_z, shades, a = u * inv_z, b = v * inv_z.
  float iz[3], shade[3][3], qa[3], qb[3];
  for (int i = 0; i < 3; ++i) {
    iz[i] = tri.v[i]->inv_z;
    for (int k = 0; k < 3; ++k) {
      const int l = tri.v[i]->light[k], c = Byte(tri.colour, k);
      // Gouraud shades are the colour to write, textured ones the amount to subtract from the
      // texel. Shades 0 to 255 become 8.8 values 2048 to 63248, whose high bytes are 8 to 247.
      shade[i][k] =
          static_cast<float>(tri.kind == kGouraud ? Clamp(l + c - 255) : Clamp(255 - l - c)) * 240.0f + 2048.0f;
    }
    qa[i] = static_cast<float>(static_cast<uint32_t>(tri.uv[2 * i])) * iz[i];
    qb[i] = static_cast<float>(static_cast<uint32_t>(tri.uv[2 * i + 1])) * iz[i];
  }
  uint8_t flat[4], texshade[4] = {0, 0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    flat[k] = static_cast<uint8_t>(Clamp(Byte(tri.light, k) + Byte(tri.colour, k) - 255));
    texshade[k] = static_cast<uint8_t>(Clamp(255 - Byte(tri.light, k) - Byte(tri.colour, k)));
  }
  flat[3] = 255;

  // Corner order.
  int T = 0, M = 1, B = 2;
  auto sy = [&](int i) { return tri.v[i]->sy; };
  auto sx = [&](int i) { return tri.v[i]->sx; };
  // Strict comparisons: two corners on the same row are not exchanged when compared with each
  // other.
  if (sy(T) > sy(M)) std::swap(T, M);
  if (sy(T) > sy(B)) std::swap(T, B);
  if (sy(M) > sy(B)) std::swap(M, B);

  int32_t y = sy(T);
  const int32_t dyl = sy(B) - sy(T), dyt = sy(M) - sy(T), dyb = sy(B) - sy(M);
  // With the corners sorted, no rows between top and bottom means that all three share one row.
  if (dyl == 0) return;
  const float il = 1.0f / static_cast<float>(dyl);
  // An empty part gets 0 instead of a division by zero; the dyt and dyb checks below skip that
  // part.
  const float it = dyt > 0 ? 1.0f / static_cast<float>(dyt) : 0.0f;
  const float ib = dyb > 0 ? 1.0f / static_cast<float>(dyb) : 0.0f;
  const float t = static_cast<float>(dyt) * il;
  // Signed width at the middle corner's row: x of the long edge T-B minus x of M. Positive means
  // that the long edge is the right one. For (0,0) (16,0) (0,16), t is 0 and W is 0 - 16 = -16, so
  // the long edge is on the left.
  const float W = (static_cast<float>(sx(T)) + t * (static_cast<float>(sx(B)) - static_cast<float>(sx(T)))) -
                  static_cast<float>(sx(M));
  // Written as a negated >= so that a NaN width is refused too.
  if (!(std::fabs(W) >= 1.0f)) return;
  const float iw = 1.0f / W;
  // Change per pixel to the left, hence the minus sign. With W = -16 and shades 2048 at T and B,
  // 63248 at M: (2048 - 63248) * 1/16 = -3825.
  auto stepx = [&](const float q[3]) { return ((q[T] + t * (q[B] - q[T])) - q[M]) * (-iw); };
  auto edge = [&](int from, int to, float inv) {
    return Trunc32((static_cast<float>(sx(to)) - static_cast<float>(sx(from))) * 65536.0f * inv);
  };
  float sh[3][3];  // shade of channel k at corner i, as sh[k][i]
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) sh[k][i] = shade[i][k];

  const int32_t dzx = Trunc32(stepx(iz));
  // Channel steps are kept modulo 65536: -3825 is stored as 61711, and adding that in 16 bits
  // subtracts 3825.
  uint16_t dcx[3];
  for (int k = 0; k < 3; ++k) dcx[k] = static_cast<uint16_t>(Trunc32(stepx(sh[k])));
  const float dizx = stepx(iz), dax = stepx(qa), dbx = stepx(qb);

  // Right-edge state.
  int32_t xl = Mul(sx(T), 65536), xr = xl, dxl = 0, dxr = 0;
  int32_t ze = Trunc32(iz[T]), dze = 0;
  uint16_t c[3], dc[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) c[k] = static_cast<uint16_t>(Trunc32(sh[k][T]));
  float fiz = iz[T], fa = qa[T], fb = qb[T], diz = 0, da = 0, db = 0;
  // Sets the per-row steps of depth, shades and texture terms for a right edge running from corner
  // a to corner b. It leaves the current values and dxr alone, so callers set those themselves.
  auto right_from = [&](int a, int b, float inv) {
    dze = Trunc32((iz[b] - iz[a]) * inv);
    for (int k = 0; k < 3; ++k) dc[k] = static_cast<uint16_t>(Trunc32((sh[k][b] - sh[k][a]) * inv));
    diz = inv * (iz[b] - iz[a]);
    da = inv * (qa[b] - qa[a]);
    db = inv * (qb[b] - qb[a]);
  };
  // Moves the right edge down d rows in one go. The integer parts equal d single steps, but the
  // floats round once per call, so a jump must not be replaced by a loop of single rows.
  auto advance_right = [&](int32_t d) {
    xr = Add(xr, Mul(dxr, d));
    ze = Add(ze, Mul(dze, d));
    for (int k = 0; k < 3; ++k) c[k] = static_cast<uint16_t>(c[k] + dc[k] * d);
    fiz = fiz + static_cast<float>(d) * diz;
    fa = fa + static_cast<float>(d) * da;
    fb = fb + static_cast<float>(d) * db;
  };

  auto pixel = [&](int32_t x, int32_t row, int32_t z, const uint16_t ck[3], float pz, float pa, float pb) {
    int32_t& slot = zbuffer[static_cast<int64_t>(row) * p->width + x];
    uint8_t* px = GetPixelAddress(p, x, row);
    if (!textured) {
      // Larger is nearer, and an equal depth is not drawn. The slot is written only together with
      // the pixel.
      if (z <= slot) return;
      uint8_t col[4] = {flat[0], flat[1], flat[2], 255};
      if (channels)
        for (int k = 0; k < 3; ++k) col[k] = static_cast<uint8_t>(ck[k] >> 8);
      for (int k = 0; k < bpp; ++k) px[k] = tri.additive ? static_cast<uint8_t>(Clamp(px[k] + col[k])) : col[k];
      slot = z;
      return;
    }
    // Textured pixels test the truncated f32 inv_z, not the separately stepped integer z used by
    // the untextured kinds.
    const int32_t zi = Trunc32(pz);
    if (zi <= slot) return;
    // Dividing by the interpolated inv_z gives back u, which can exceed 32 signed bits, hence
    // Trunc64. The mask keeps the fraction, so the texture repeats: 66048 (1.0 and 512 more)
    // becomes 512.
    const uint32_t u = static_cast<uint32_t>(Trunc64(pa / pz)) & 0xFFFF;
    const uint32_t v = static_cast<uint32_t>(Trunc64(pb / pz)) & 0xFFFF;
    const Plane* tex = tri.texture;
    // u is below 65536, so the column stays below the width: u = 32768 in a texture 16 wide gives
    // column 8.
    const uint32_t column = (u * static_cast<uint32_t>(tex->width)) >> 16;
    const uint32_t trow = (v * static_cast<uint32_t>(tex->height)) >> 16;
    // Rows are stored bottom up: texture row 0 is the last one in memory.
    const uint8_t* texel = tex->bits + (static_cast<int64_t>(tex->height) - 1 - trow) * tex->pitch + column * bpp;
    for (int k = 0; k < bpp; ++k) {
      // The fourth byte has nothing subtracted, so at 32 bits it stays the texel's own.
      const int s = channels ? (k < 3 ? ck[k] >> 8 : 0) : texshade[k];
      px[k] = static_cast<uint8_t>(Clamp(texel[k] - s));
    }
    slot = zi;
  };

  // Draws the given number of rows from y on, leaving y and both edges at the row after them. Rows
  // above the clip are jumped over, not drawn; a count that falls to zero or below draws nothing.
  auto spans = [&](int32_t rows) {
    if (y < clip.top) {
      const int32_t d = clip.top - y;
      xl = Add(xl, Mul(dxl, d));
      advance_right(d);
      rows -= d;
      y = clip.top;
    }
    if (y + rows >= clip.bottom) rows = clip.bottom - y;
    for (; rows > 0; --rows, ++y) {
      // The shift rounds down for negative positions as well, unlike a division.
      const int32_t left = std::max(xl >> 16, clip.left);
      int32_t right = xr >> 16;
      int32_t z = ze;
      uint16_t ck[3] = {c[0], c[1], c[2]};
      float pz = fiz, pa = fa, pb = fb;
      // Values belong to the unclipped right edge, so they are moved left by the pixels cut off:
      // an edge at 100 with the clip at 97 takes 3 steps. The left side needs no such step, as the
      // walk just ends sooner.
      if (right > clip.right) {
        const int32_t over = right - clip.right;
        z = Add(z, Mul(over, dzx));
        for (int k = 0; k < 3; ++k) ck[k] = static_cast<uint16_t>(ck[k] + over * dcx[k]);
        pz = static_cast<float>(over) * dizx + pz;
        pa = static_cast<float>(over) * dax + pa;
        pb = static_cast<float>(over) * dbx + pb;
        right = clip.right;
      }
      // The right edge is exclusive, yet its values go to the pixel at right - 1, so pixel x shows
      // the quantities at x + 1.
      for (int32_t x = right - 1; x >= left; --x) {
        pixel(x, y, z, ck, pz, pa, pb);
        z = Add(z, dzx);
        for (int k = 0; k < 3; ++k) ck[k] = static_cast<uint16_t>(ck[k] + dcx[k]);
        pz = pz + dizx;
        pa = pa + dax;
        pb = pb + dbx;
      }
      xl = Add(xl, dxl);
      advance_right(1);
    }
  };

  // Long edge on the right: its state is set once and carried through both parts, while only the
  // left edge changes at M.
  if (W > 0) {
    dxr = edge(T, B, il);
    right_from(T, B, il);
    if (dyt > 0) {
      if (sy(M) > clip.top) {
        dxl = edge(T, M, it);
        spans(dyt);
      } else {
        // The whole upper part lies above the clip, so the right edge jumps to the middle row in
        // one step.
        advance_right(dyt);
        y = sy(M);
      }
    }
    if (y < clip.bottom && dyb > 0) {
      // The second short edge starts at M exactly, not at the rounded end of the first one.
      xl = Mul(sx(M), 65536);
      dxl = edge(M, B, ib);
      spans(dyb);
    }
  } else {
    // Long edge on the left: the right side follows T-M and then M-B, so all its values are
    // reloaded at M for the lower part.
    dxl = edge(T, B, il);
    if (dyt > 0) {
      if (sy(M) > clip.top) {
        dxr = edge(T, M, it);
        right_from(T, M, it);
        spans(dyt);
      } else {
        xl = Add(xl, Mul(dxl, dyt));
        y = sy(M);
      }
    }
    if (y < clip.bottom && dyb > 0) {
      xr = Mul(sx(M), 65536);
      ze = Trunc32(iz[M]);
      for (int k = 0; k < 3; ++k) c[k] = static_cast<uint16_t>(Trunc32(sh[k][M]));
      fiz = iz[M];
      fa = qa[M];
      fb = qb[M];
      dxr = edge(M, B, ib);
      right_from(M, B, ib);
      spans(dyb);
    }
  }
}

// Hands the same inputs to the engine. The Gouraud kinds take their light from the vertices, so
// tri.light is not passed to them.
void DrawEngine(const RasterTarget& t, const RefTriangle& tri) {
  const ProjectedVertex &a = *tri.v[0], &b = *tri.v[1], &c = *tri.v[2];
  switch (tri.kind) {
    case kFlat: DrawFlatTriangle(t, a, b, c, tri.light, tri.colour, tri.additive); break;
    case kGouraud: DrawGouraudTriangle(t, a, b, c, tri.colour, tri.additive); break;
    case kTextured: DrawTexturedTriangle(t, a, b, c, tri.uv, tri.light, tri.colour, tri.texture); break;
    case kTexturedGouraud: DrawTexturedGouraudTriangle(t, a, b, c, tri.uv, tri.colour, tri.texture); break;
  }
}

class P3dRasterReference : public P3dTest {};

TEST_F(P3dRasterReference, EveryKindMatchesThePlainRasteriser) {
  constexpr int kW = 97, kH = 71;
  // The fixed seed makes a failure repeatable. Adding or removing one draw from it shifts all
  // later cases.
  std::mt19937 rng(12345);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto pickf = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (int depth : {8, 16, 24, 32}) {
    ASSERT_EQ(CreatePlane(1, kW, kH, depth), 1);
    ASSERT_EQ(CreatePlane(2, kW, kH, depth), 1);
    ASSERT_EQ(CreatePlane(3, pick(1, 40), pick(1, 40), depth), 1);
    ASSERT_EQ(CreatePlane(4, 16, 16, depth == 32 ? 24 : 32), 1);  // a texture of the wrong depth
    Plane *engine = GetPlane(1), *ref = GetPlane(2), *texture = GetPlane(3);
    for (int y = 0; y < texture->height; ++y)
      for (int x = 0; x < texture->width * depth / 8; ++x)
        GetPixelAddress(texture, 0, y)[x] = static_cast<uint8_t>(rng());
    for (int round = 0; round < 12; ++round) {
      // Both targets and both z-buffers start alike, with random bytes and depths.
      std::vector<int32_t> z_engine(static_cast<size_t>(kW) * kH), z_ref;
      // Overlaps the range of the corners' inv_z (50 to 30000), so that the depth test both passes
      // and fails from the first triangle on.
      for (int32_t& z : z_engine) z = pick(-100, 30000);
      z_ref = z_engine;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW * depth / 8; ++x) GetPixelAddress(engine, 0, y)[x] = static_cast<uint8_t>(rng());
      for (int y = 0; y < kH; ++y)
        std::memcpy(GetPixelAddress(ref, 0, y), GetPixelAddress(engine, 0, y), kW * depth / 8);
      const int left = pick(0, 20), top = pick(0, 20);
      // At least one pixel wide and high, and within the plane.
      const RECT clip{left, top, pick(left + 1, kW), pick(top + 1, kH)};
      engine->clip = clip;
      RasterTarget t = MakeRasterTarget(engine, z_engine.data());
      for (int n = 0; n < 150; ++n) {
        ProjectedVertex v[3] = {};
        // One triangle in four may reach 200 pixels beyond the plane, the others 30, which
        // exercises the jumps over clipped rows and pixels.
        const int spread = pick(0, 3) == 0 ? 400 : 60;
        for (ProjectedVertex& p : v) {
          p.sx = pick(-spread / 2, kW + spread / 2);
          p.sy = pick(-spread / 2, kH + spread / 2);
          p.inv_z = pickf(50.0f, 30000.0f);
          for (uint8_t& l : p.light) l = static_cast<uint8_t>(pick(0, 255));
        }
        if (pick(0, 9) == 0) v[1].sy = v[0].sy;  // flat tops and bottoms
        RefTriangle tri{};
        tri.kind = static_cast<Kind>(pick(0, 3));
        tri.additive = tri.kind < kTextured ? pick(0, 1) : 0;
        for (int i = 0; i < 3; ++i) tri.v[i] = &v[i];
        tri.light = rng() & 0xFFFFFF;
        tri.colour = pick(0, 3) == 0 ? 0 : rng() & 0xFFFFFF;
        // Half the coordinates are arbitrary 32-bit patterns, negative ones included; the rest lie
        // between 0 and 3 repeats of the texture.
        for (int32_t& c : tri.uv) c = pick(0, 1) ? static_cast<int32_t>(rng()) : pick(0, 0x30000);
        tri.texture = pick(0, 15) == 0 ? GetPlane(4) : texture;
        // Now and then the target is its own texture: texels read may be pixels just drawn.
        const bool own = pick(0, 7) == 0;
        // Each rasteriser must read the plane it draws on, so the texture is switched between the
        // two calls.
        if (own) tri.texture = engine;
        DrawEngine(t, tri);
        if (own) tri.texture = ref;
        DrawReference(ref, clip, z_ref.data(), tri);
      }
      {
        // A square textured from its own target, each pixel from the texel one to its right: drawn
        // right to left, every pixel takes its neighbour as just drawn.
        auto corner = [&](int x, int y) {
          ProjectedVertex p{};
          p.sx = x;
          p.sy = y;
          // Above the 30000 that caps both the starting depths and the random corners.
          p.inv_z = 40000.0f;
          return p;
        };
        auto uv = [&](int x, int y, int32_t* out) {
          // The half puts the coordinate in mid-texel, away from the borders where rounding could
          // tip it over: x = 0 gives 1013, and 1013 * 97 >> 16 is column 1.
          out[0] = static_cast<int32_t>((x + 1.5) * 65536.0 / kW);
          out[1] = static_cast<int32_t>((y + 0.5) * 65536.0 / kH);
        };
        // x1 stops at kW - 2 so that its coordinate, (95 + 1.5) / 97, stays below 1.
        const int x0 = pick(0, 30), y0 = pick(0, 30), x1 = pick(x0 + 8, kW - 2), y1 = pick(y0 + 4, kH);
        const ProjectedVertex q[4] = {corner(x0, y0), corner(x1, y0), corner(x1, y1), corner(x0, y1)};
        for (const auto& ids : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
          RefTriangle tri{};
          tri.kind = pick(0, 1) ? kTextured : kTexturedGouraud;
          for (int i = 0; i < 3; ++i) {
            tri.v[i] = &q[ids[i]];
            uv(q[ids[i]].sx, q[ids[i]].sy, &tri.uv[2 * i]);
          }
          // Only kTextured uses this light: with colour 0 it subtracts 47, 31 and 15 from bytes 0,
          // 1 and 2. The corners' own light is 0, so the Gouraud kind subtracts 247.
          tri.light = 0xF0E0D0;
          tri.texture = engine;
          DrawEngine(t, tri);
          tri.texture = ref;
          DrawReference(ref, clip, z_ref.data(), tri);
        }
      }
      // Compared once per round, after all its triangles: an early difference may have spread
      // through later depth tests and self-textured reads.
      ASSERT_EQ(z_engine, z_ref) << "depth " << depth << " round " << round;
      for (int y = 0; y < kH; ++y)
        ASSERT_EQ(std::memcmp(GetPixelAddress(engine, 0, y), GetPixelAddress(ref, 0, y), kW * depth / 8), 0)
            << "depth " << depth << " round " << round << " row " << y;
    }
    ClearPlanes();
  }
}

}  // namespace
