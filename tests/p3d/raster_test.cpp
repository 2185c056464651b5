// Rasteriser pixel output against plain references: coverage from the exact edges (left edge in,
// right edge and bottom row out, each row sampled at its top), colours from the shading formulas.
// The triangles are chosen with slopes the 16.16 edge steps hold exactly.
#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/p3d/raster.h"
#include "p3d_test_support.h"
#include "tests/support/test_random.h"

namespace {

using namespace p3dtest;

ProjectedVertex PV(int x, int y, float inv_z = 6553.6f, uint8_t light = 255) {
  ProjectedVertex v{};
  v.sx = x;
  v.sy = y;
  v.inv_z = inv_z;
  v.light[0] = v.light[1] = v.light[2] = light;
  return v;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// x of the edge from p to q at row y, rounded down.
int64_t EdgeX(const ProjectedVertex& p, const ProjectedVertex& q, int y) {
  return p.sx + FloorDiv(static_cast<int64_t>(y - p.sy) * (q.sx - p.sx), q.sy - p.sy);
}

// The plain coverage rule: rows top <= y < bottom; in each row from the left edge (inclusive) to
// the right edge (exclusive), the edges taken at the row's top.
bool Covered(ProjectedVertex a, ProjectedVertex b, ProjectedVertex c, int x, int y) {
  if (a.sy > b.sy) std::swap(a, b);
  if (a.sy > c.sy) std::swap(a, c);
  if (b.sy > c.sy) std::swap(b, c);
  if (y < a.sy || y >= c.sy) return false;
  const int64_t lx = EdgeX(a, c, y);
  const int64_t mx = y < b.sy ? EdgeX(a, b, y) : EdgeX(b, c, y);
  return std::min(lx, mx) <= x && x < std::max(lx, mx);
}

class P3dRaster : public P3dTest {
 protected:
  Plane* Target(int w, int h, int depth) {
    EXPECT_EQ(CreatePlane(1, w, h, depth), 1);
    plane_ = GetPlane(1);
    z_.assign(static_cast<size_t>(w) * h, 0);
    return plane_;
  }
  RasterTarget Raster() { return MakeRasterTarget(plane_, z_.data()); }
  uint32_t Pixel(int x, int y) const {
    uint32_t v = 0;
    std::memcpy(&v, GetPixelAddress(plane_, x, y), plane_->depth / 8);
    return v;
  }
  void Fill(uint32_t v) {
    for (int y = 0; y < plane_->height; ++y)
      for (int x = 0; x < plane_->width; ++x) std::memcpy(GetPixelAddress(plane_, x, y), &v, plane_->depth / 8);
  }
  int32_t Z(int x, int y) const { return z_[static_cast<size_t>(y) * plane_->width + x]; }

  Plane* plane_ = nullptr;
  std::vector<int32_t> z_;
};

TEST_F(P3dRaster, CoverageMatchesTheEdgeRule) {
  struct Case {
    const char* what;
    ProjectedVertex a, b, c;
  };
  const Case cases[] = {
      {"right angle, flat top", PV(10, 10), PV(20, 10), PV(10, 20)},
      {"long edge on the right", PV(4, 2), PV(12, 10), PV(0, 18)},
      {"long edge on the left", PV(4, 2), PV(16, 10), PV(8, 18)},
      {"flat bottom", PV(16, 4), PV(24, 20), PV(8, 20)},
      {"off the left and top", PV(-8, -8), PV(24, 8), PV(-8, 24)},
      {"off the right and bottom", PV(20, 20), PV(52, 20), PV(20, 52)},
  };
  for (const Case& c : cases) {
    Target(32, 32, 32);
    DrawFlatTriangle(Raster(), c.a, c.b, c.c, 0xFFFFFF, 0x00FF8040, 0);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const bool in = Covered(c.a, c.b, c.c, x, y);
        ASSERT_EQ(Pixel(x, y), in ? 0xFFFF8040u : 0u) << c.what << " at " << x << "," << y;
        ASSERT_EQ(Z(x, y), in ? 6553 : 0) << c.what << " at " << x << "," << y;
      }
    ClearPlanes();
  }
  // The documented corners: row 10 covers 10..19, row 19 only 10, row 20 nothing.
  Target(32, 32, 32);
  DrawFlatTriangle(Raster(), PV(10, 10), PV(20, 10), PV(10, 20), 0xFFFFFF, 0xFFFFFF, 0);
  EXPECT_NE(Pixel(19, 10), 0u);
  EXPECT_EQ(Pixel(20, 10), 0u);
  EXPECT_NE(Pixel(10, 19), 0u);
  EXPECT_EQ(Pixel(11, 19), 0u);
  EXPECT_EQ(Pixel(10, 20), 0u);
}

TEST_F(P3dRaster, DegenerateTrianglesDrawNothing) {
  const ProjectedVertex cases[][3] = {
      {PV(2, 5), PV(20, 5), PV(9, 5)},   // one row
      {PV(4, 0), PV(4, 10), PV(4, 20)},  // no width
      {PV(4, 0), PV(4, 10), PV(5, 20)},  // below one pixel at the middle row
  };
  for (const auto& c : cases) {
    Target(32, 32, 32);
    DrawFlatTriangle(Raster(), c[0], c[1], c[2], 0xFFFFFF, 0xFFFFFF, 0);
    DrawGouraudTriangle(Raster(), c[0], c[1], c[2], 0xFFFFFF, 0);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) ASSERT_EQ(Pixel(x, y), 0u);
    ClearPlanes();
  }
}

TEST_F(P3dRaster, FlatColoursByDepthLightAndMode) {
  struct Case {
    int depth;
    uint32_t light, colour, under;
    int additive;
    uint32_t want;
  };
  const Case cases[] = {
      {32, 0xFFFFFF, 0x00FF8040, 0, 0, 0xFFFF8040},
      {32, 0x808080, 0x00FF8040, 0, 0, 0xFF800100},
      {24, 0xFFFFFF, 0x00FF8040, 0, 0, 0xFF8040},
      {16, 0xFFFFFF, 0x00FF8040, 0, 0, 0x8040},
      {8, 0xFFFFFF, 0x00FF8040, 0, 0, 0x40},
      {32, 0x000000, 0x00FFFFFF, 0x55, 0, 0xFF000000},
      // Added with saturation; the fourth byte is 255 + under.
      {32, 0xFFFFFF, 0x00808080, 0x00C0407F, 1, 0xFFFFC0FF},
      {24, 0xFFFFFF, 0x00102030, 0x00F0F0F0, 1, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    Target(8, 8, c.depth);
    Fill(c.under);
    DrawFlatTriangle(Raster(), PV(0, 0), PV(8, 0), PV(0, 8), c.light, c.colour, c.additive);
    EXPECT_EQ(Pixel(1, 1), c.want) << c.depth << " " << std::hex << c.light << " " << c.colour;
    EXPECT_EQ(Pixel(7, 7), c.under & (c.depth == 32 ? 0xFFFFFFFFu : (1u << c.depth) - 1));
    ClearPlanes();
  }
}

TEST_F(P3dRaster, DepthTestKeepsTheNearest) {
  Target(16, 16, 32);
  const RasterTarget t = Raster();
  DrawFlatTriangle(t, PV(0, 0, 1000), PV(16, 0, 1000), PV(0, 16, 1000), 0xFFFFFF, 0x111111, 0);
  DrawFlatTriangle(t, PV(0, 0, 1000), PV(16, 0, 1000), PV(0, 16, 1000), 0xFFFFFF, 0x222222, 0);  // equal: not drawn
  EXPECT_EQ(Pixel(2, 2), 0xFF111111u);
  DrawFlatTriangle(t, PV(0, 0, 900), PV(16, 0, 900), PV(0, 16, 900), 0xFFFFFF, 0x333333, 0);  // farther
  EXPECT_EQ(Pixel(2, 2), 0xFF111111u);
  DrawFlatTriangle(t, PV(0, 0, 1001), PV(16, 0, 1001), PV(0, 16, 1001), 0xFFFFFF, 0x444444, 1);  // nearer, added
  EXPECT_EQ(Pixel(2, 2), 0xFF555555u);
  EXPECT_EQ(Z(2, 2), 1001);
  // Additive pixels write depth too.
  DrawFlatTriangle(t, PV(0, 0, 1001), PV(16, 0, 1001), PV(0, 16, 1001), 0xFFFFFF, 0x444444, 1);
  EXPECT_EQ(Pixel(2, 2), 0xFF555555u);
}

TEST_F(P3dRaster, GouraudShadesAgainstThePlaneOfTheCorners) {
  // Corner shades 0, 255, 0 become 8.8 values 2048, 63248, 2048; a pixel shows the plane through
  // them taken at its right end (x + 1), high byte.
  Target(16, 16, 32);
  DrawGouraudTriangle(Raster(), PV(0, 0, 1000, 0), PV(16, 0, 1000, 255), PV(0, 16, 1000, 0), 0xFFFFFF, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      if (!Covered(PV(0, 0), PV(16, 0), PV(0, 16), x, y)) {
        ASSERT_EQ(Pixel(x, y), 0u);
        continue;
      }
      const uint32_t value = 2048 + 3825 * static_cast<uint32_t>(x + 1);
      const uint32_t byte = value >> 8;
      ASSERT_EQ(Pixel(x, y), 0xFF000000u | byte << 16 | byte << 8 | byte) << x << "," << y;
    }
  EXPECT_EQ(Pixel(15, 0) & 0xFF, 247u);

  // Uniform corners: full shade writes 247 everywhere, none 8; the colour darkens by 255 - light.
  struct Case {
    uint8_t light;
    uint32_t colour;
    uint8_t byte;
  };
  for (const Case& c :
       {Case{255, 0xFFFFFF, 247}, Case{0, 0xFFFFFF, 8}, Case{0, 0, 8}, Case{128, 0xFFFFFF, 128 * 240 / 256 + 8}}) {
    ClearPlanes();
    Target(8, 8, 24);
    DrawGouraudTriangle(Raster(), PV(0, 0, 9, c.light), PV(8, 0, 9, c.light), PV(0, 8, 9, c.light), c.colour, 0);
    EXPECT_EQ(Pixel(2, 2), static_cast<uint32_t>(c.byte) * 0x010101u) << int(c.light);
  }
}

TEST_F(P3dRaster, ClippedTrianglesKeepTheirUnclippedValues) {
  // A Gouraud triangle of varying depth and shade, beyond every side of the clip rectangle.
  const ProjectedVertex a = PV(-13, -9, 3000, 10), b = PV(47, 5, 1000, 250), c = PV(3, 41, 2000, 128);
  Target(40, 36, 32);
  DrawGouraudTriangle(Raster(), a, b, c, 0x00FFFFFF, 0);
  std::vector<uint32_t> full;
  std::vector<int32_t> full_z = z_;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 40; ++x) full.push_back(Pixel(x, y));
  ClearPlanes();

  Target(40, 36, 32);
  const RECT clip{5, 7, 30, 25};
  SetPlaneClip(plane_, &clip);
  DrawGouraudTriangle(Raster(), a, b, c, 0x00FFFFFF, 0);
  int drawn = 0;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= 5 && x < 30 && y >= 7 && y < 25;
      ASSERT_EQ(Pixel(x, y), inside ? full[y * 40 + x] : 0u) << x << "," << y;
      ASSERT_EQ(Z(x, y), inside ? full_z[y * 40 + x] : 0) << x << "," << y;
      drawn += inside && Pixel(x, y) != 0;
    }
  EXPECT_GT(drawn, 100);
}

// The box a triangle's spans are reported in holds every pixel and depth it wrote (the view page's
// change map relies on it), and for corners within the 16.16 range lies inside their own box.
// Corners far beyond that range make the edges' positions wrap.
TEST_F(P3dRaster, ReportedBoxHoldsEveryPixelWritten) {
  Target(48, 40, 32);
  const RECT clip{3, 2, 45, 37};
  SetPlaneClip(plane_, &clip);
  test_support::TestRandom rnd(77);
  // Rounds 0 and 1 of four: corners about the plane; 2: far to the sides over a few rows, so that
  // the edges are steep and their positions wrap on the way; 3: anywhere.
  auto corner = [&](int round) {
    int x, y;
    switch (round % 4) {
      case 2:
        x = rnd.Below(400001) - 200000;
        y = rnd.Below(60) - 10;
        break;
      case 3:
        x = static_cast<int>(rnd.Next());
        y = static_cast<int>(rnd.Next());
        break;
      default:
        x = rnd.Below(100) - 25;
        y = rnd.Below(100) - 25;
        break;
    }
    return PV(x, y);
  };
  int written_cases = 0;
  for (int round = 0; round < 800; ++round) {
    SCOPED_TRACE(round);
    Fill(0);
    std::fill(z_.begin(), z_.end(), 0);
    ProjectedVertex v[3];
    for (ProjectedVertex& p : v) p = corner(round);
    RECT drawn = kNothingDrawn;
    RasterTarget t = Raster();
    t.drawn = &drawn;
    if ((round / 4) & 1) DrawGouraudTriangle(t, v[0], v[1], v[2], 0x00FFFFFF, 0);
    else DrawFlatTriangle(t, v[0], v[1], v[2], 0xFFFFFF, 0x123456, 0);
    bool any = false;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 48; ++x) {
        if (Pixel(x, y) == 0 && Z(x, y) == 0) continue;
        any = true;
        ASSERT_TRUE(x >= drawn.left && x < drawn.right && y >= drawn.top && y < drawn.bottom)
            << x << "," << y << " outside " << drawn.left << "," << drawn.top << "-" << drawn.right << ","
            << drawn.bottom;
      }
    written_cases += any;
    if (round % 4 < 2 && !RectIsEmpty(drawn)) {
      const RECT corners{std::min({v[0].sx, v[1].sx, v[2].sx}), std::min({v[0].sy, v[1].sy, v[2].sy}),
                         std::max({v[0].sx, v[1].sx, v[2].sx}) + 1, std::max({v[0].sy, v[1].sy, v[2].sy}) + 1};
      EXPECT_TRUE(RectEqual(RectUnion(drawn, RectIntersect(corners, clip)), RectIntersect(corners, clip)));
    }
  }
  EXPECT_GT(written_cases, 100);
}

class P3dTextured : public P3dRaster {
 protected:
  // A 64 x 64 texture whose texel (column, row) is (row << 8 | column) with top byte 0x7F.
  Plane* Texture(int depth) {
    EXPECT_EQ(CreatePlane(2, 64, 64, depth), 1);
    Plane* tex = GetPlane(2);
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < 64; ++c) {
        const uint32_t v = 0x7F000000u | static_cast<uint32_t>(r * 4) << 8 | static_cast<uint32_t>(c * 4);
        std::memcpy(GetPixelAddress(tex, c, r), &v, depth / 8);
      }
    return tex;
  }
  // The square (8, 8)-(72, 72) as two triangles, texture coordinates 0..1 offset by half a texel.
  void Square(int mode, uint32_t light, uint32_t colour, uint8_t corner_light, const Plane* tex) {
    const int32_t lo = 512, hi = 65536 + 512;
    const ProjectedVertex p0 = PV(8, 8, 6553.6f, corner_light), p1 = PV(72, 8, 6553.6f, corner_light),
                          p2 = PV(72, 72, 6553.6f, corner_light), p3 = PV(8, 72, 6553.6f, corner_light);
    const int32_t uv_a[6] = {lo, lo, hi, lo, hi, hi}, uv_b[6] = {lo, lo, hi, hi, lo, hi};
    if (mode == 4) {
      DrawTexturedTriangle(Raster(), p0, p1, p2, uv_a, light, colour, tex);
      DrawTexturedTriangle(Raster(), p0, p2, p3, uv_b, light, colour, tex);
    } else {
      DrawTexturedGouraudTriangle(Raster(), p0, p1, p2, uv_a, colour, tex);
      DrawTexturedGouraudTriangle(Raster(), p0, p2, p3, uv_b, colour, tex);
    }
  }
  // Texel bytes of the reference: a pixel samples the coordinates at its right end (x + 1), so
  // the last column of the square shows coordinate 1.0, which wraps to texel column 0.
  static uint32_t Expected(int x, int y, int subtract) {
    const int column = (x + 1 - 8) & 63, row = (y - 8) & 63;
    auto sub = [&](int v) { return static_cast<uint32_t>(std::max(0, v - subtract)); };
    return 0x7Fu << 24 | sub(0) << 16 | sub(row * 4) << 8 | sub(column * 4);
  }
};

TEST_F(P3dTextured, TexelsAndShading) {
  struct Case {
    const char* what;
    int mode;
    uint32_t light, colour;
    uint8_t corner_light;
    int subtract;
  };
  const Case cases[] = {
      {"mode 4, full light", 4, 0xFFFFFF, 0, 0, 0},
      {"mode 4, light 200", 4, 0xC8C8C8, 0, 0, 55},
      {"mode 4, white colour, no light", 4, 0, 0xFFFFFF, 0, 0},
      {"mode 5, full light", 5, 0, 0, 255, 8},
      {"mode 5, no light", 5, 0, 0, 0, 247},
  };
  for (const Case& c : cases) {
    Target(80, 80, 32);
    Fill(0x01010101);
    const Plane* tex = Texture(32);
    Square(c.mode, c.light, c.colour, c.corner_light, tex);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 80; ++x) {
        const bool in = x >= 8 && x < 72 && y >= 8 && y < 72;
        uint32_t want = in ? Expected(x, y, c.subtract) : 0x01010101u;
        if (in) want = (want & 0x00FFFFFF) | 0x7F000000u;  // the fourth byte is the texel's own
        ASSERT_EQ(Pixel(x, y), want) << c.what << " at " << x << "," << y;
      }
    ClearPlanes();
  }
}

TEST_F(P3dTextured, TextureDepthMustMatch) {
  struct Case {
    int target, texture;
    bool drawn;
  };
  for (const Case& c : {Case{32, 24, false}, Case{24, 32, false}, Case{24, 24, true}, Case{16, 16, true}}) {
    Target(80, 80, c.target);
    const Plane* tex = Texture(c.texture);
    Square(4, 0xFFFFFF, 0, 0, tex);
    EXPECT_EQ(Pixel(20, 30) != 0, c.drawn) << c.target << "/" << c.texture;
    EXPECT_EQ(Z(20, 30) != 0, c.drawn);
    ClearPlanes();
  }
  Target(80, 80, 32);
  Square(5, 0, 0, 255, nullptr);
  EXPECT_EQ(Pixel(20, 30), 0u);
}

TEST_F(P3dTextured, PerspectiveFollowsDepth) {
  // A floor rectangle seen in perspective: far edge at depth 8 (x 40..60, row 10), near edge at
  // depth 2 (x 10..90, row 70), horizon at row -10, so row y lies at depth 160 / (y + 10). A row
  // is at one depth, so along it the texture column is linear in x (sampled at x + 1): straight
  // lines stay straight. Row y shows texture row 64 * (8 - depth) / 6, bunched towards the far edge.
  Target(100, 80, 32);
  const Plane* tex = Texture(32);
  const float near_iz = 65536.0f / 2.0f, far_iz = 65536.0f / 8.0f;
  const ProjectedVertex p0 = PV(40, 10, far_iz), p1 = PV(60, 10, far_iz), p2 = PV(90, 70, near_iz),
                        p3 = PV(10, 70, near_iz);
  const int32_t uv_a[6] = {0, 0, 65535, 0, 65535, 65535}, uv_b[6] = {0, 0, 65535, 65535, 0, 65535};
  DrawTexturedTriangle(Raster(), p0, p1, p2, uv_a, 0xFFFFFF, 0, tex);
  DrawTexturedTriangle(Raster(), p0, p2, p3, uv_b, 0xFFFFFF, 0, tex);
  for (int y = 12; y < 70; y += 3) {
    const double left = 40.0 - (y - 10) / 2.0, width = 20.0 + (y - 10);
    // Spans start from the edge's exact position without a sub-pixel step: up to one pixel more.
    EXPECT_NEAR(static_cast<int>(Pixel(50, y) & 0xFF) / 4, 64.0 * (51.0 - left) / width, 64.0 / width + 1.0) << y;
    const double depth = 160.0 / (y + 10);
    EXPECT_NEAR(static_cast<int>((Pixel(50, y) >> 8) & 0xFF) / 4, 64.0 * (8.0 - depth) / 6.0, 1.0) << y;
  }
}

}  // namespace
