// Effect verbs: each fills every point of an effect's grid from a few numbers (rotation, ground in
// perspective, ball, whirl, raster wave), and the ripple simulation whose height differences
// displace the grid.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "graphics/core/math_tables.h"
#include "graphics/filter/effect.h"
#include "graphics/filter/filter.h"

using namespace effect_detail;

namespace {

// 32-bit integer arithmetic that wraps instead of overflowing.
inline int32_t Mul(int32_t a, int32_t b) {
  // The product is taken unsigned because signed overflow is undefined in C++; the low 32 bits are
  // the same.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Div(int32_t a, int32_t b) {  // truncating; the one overflowing quotient wraps
  // The widened division lets -2147483648 / -1 wrap back to -2147483648. b must not be 0, which
  // callers have to ensure.
  return static_cast<int32_t>(static_cast<int64_t>(a) / b);
}
inline int32_t Sn(int a) { return g_sine_table[a & 2047]; }
// Cosine is the sine a quarter turn ahead, 512 of the table's 2048 steps. The unsigned sum cannot
// overflow, and the mask folds negative angles too.
inline int32_t Cs(int a) { return g_sine_table[(static_cast<uint32_t>(a) + 512u) & 2047]; }

// Double to int, truncating; values beyond the range saturate and NaN gives 0.
int32_t ToInt(double v) {
  // NaN has to be caught first: it fails both range comparisons and would reach the cast, which is
  // undefined for it.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// The grid point that shows source position (px, py).
EffectPoint PointOf(const EffectState& e, int32_t px, int32_t py) {
  // Position 160 of a width of 640 becomes 512, stored as 512 << 8; the renderer turns it back
  // into column 160. Positions outside the source are stored as they are and wrap in the
  // renderer's mask, so -1 shows column 639.
  return EffectPoint{static_cast<int32_t>(static_cast<uint32_t>(Div(Mul(px, 2048), e.src_width)) << 8),
                     static_cast<int32_t>(static_cast<uint32_t>(Div(Mul(py, 2048), e.src_height)) << 8)};
}

// Grid position of point (i, j) in source pixels.
inline int32_t GridX(const EffectState& e, int j) {
  // The last point, j = cols, gives src_width itself, one past the last column. PointOf stores
  // that as 2048 << 8 rather than 0, so the last cell interpolates forwards to the edge and not
  // back to the start.
  return static_cast<int32_t>(static_cast<int64_t>(j) * e.src_width / e.cols);
}
inline int32_t GridY(const EffectState& e, int i) {
  return static_cast<int32_t>(static_cast<int64_t>(i) * e.src_height / e.rows);
}

// Calls f(i, j) for every grid point and stores the point it returns.
template <class F>
int FillGrid(Effect* effect, F f) {
  EffectState* e = UsableEffect(effect);
  if (!e) return 0;
  EffectPoint* grid = GridOf(*e);
  if (!grid) return 0;
  // Both loops include their upper bound because points are cell corners, one more than the cells
  // each way; hence also the row stride of cols + 1.
  for (int i = 0; i <= e->rows; ++i)
    for (int j = 0; j <= e->cols; ++j) grid[static_cast<int64_t>(i) * (e->cols + 1) + j] = f(*e, i, j);
  return 1;
}

}  // namespace

int ApplyRotateEffect(Effect* effect, int cx, int cy, int zoom, int angle) {
  const int32_t sn = Sn(angle), cs = Cs(angle);
  return FillGrid(effect, [&](const EffectState& e, int i, int j) {
    const int32_t dx = Sub(GridX(e, j), cx), dy = Sub(GridY(e, i), cy);
    // Rotates the offset from (cx, cy), then scales it in 16.16. A zoom of 65536 keeps an offset
    // of 10 at 10; 131072 makes it 20, so the source is sampled further out and looks half as
    // large.
    const int32_t px = Add(Mul(Sub(Mul(cs, dx), Mul(sn, dy)) >> 16, zoom) >> 16, cx);
    const int32_t py = Add(Mul(Add(Mul(sn, dx), Mul(cs, dy)) >> 16, zoom) >> 16, cy);
    return PointOf(e, px, py);
  });
}

int ApplyLandEffect(Effect* effect, int scale, int angle1, int angle2) {
  const int32_t s1 = Sn(angle1), c1 = Cs(angle1), s2 = Sn(angle2), c2 = Cs(angle2);
  return FillGrid(effect, [&](const EffectState& e, int i, int j) {
    // Pixels from the middle of the grid: with 80 columns, j = 0 gives -320.
    const int32_t l = (j - e.cols / 2) * 8, m = (i - e.rows / 2) * 8;
    const int32_t a = Add(Mul(c1, l), Mul(s1, 300)) >> 16;
    const int32_t ee = Sub(Mul(c1, 300), Mul(s1, l)) >> 16;
    // After the shift the value lies within 16 bits, so abs cannot overflow. The abs mirrors
    // points of negative depth, and the 1 below keeps the divisions off 0.
    int32_t depth = std::abs(Sub(Mul(c2, m), Mul(s2, a)) >> 16);
    if (depth == 0) depth = 1;
    const int32_t h = Add(Mul(s2, m), Mul(c2, a)) >> 16;
    // Dividing by depth gives the perspective: with scale 4000 and h 100, a depth of 50 gives 8000
    // / 40 = 200, and a depth of 100 gives 100.
    return PointOf(e, Div(Div(Mul(scale, h), depth), 40), Div(Div(Mul(scale, ee), depth), 40));
  });
}

int ApplyBallEffect(Effect* effect, int size, int angle1, int angle2) {
  const int32_t s1 = Sn(angle1), c1 = Cs(angle1), s2 = Sn(angle2), c2 = Cs(angle2);
  return FillGrid(effect, [&](const EffectState& e, int i, int j) {
    const int32_t l = (j - e.cols / 2) * 8, m = (i - e.rows / 2) * 8;
    // The four lines turn the point (l, m, 300) by angle1 and then by angle2; the shifts drop the
    // table's 16 fraction bits after each turn.
    const int32_t a = Sub(Mul(c1, 300), Mul(s1, m)) >> 16;
    const int32_t b = Add(Mul(s1, 300), Mul(c1, m)) >> 16;
    const int32_t p = Sub(Mul(c2, a), Mul(s2, l)) >> 16;
    const int32_t q = Add(Mul(s2, a), Mul(c2, l)) >> 16;
    const double d = std::sqrt(static_cast<double>(p) * p + static_cast<double>(b) * b + static_cast<double>(q) * q);
    // The centre of a ball seen edge-on has no direction: it shows the source's origin.
    if (d == 0) return PointOf(e, 0, 0);
    // Dividing by the length leaves a pure direction, which size scales: p = 40, b = 0, q = 30
    // have length 50, so size 100 gives (60, 80). Negative results wrap to the source's far side.
    return PointOf(e, ToInt(Mul(size, q) * (1 / d)), ToInt(Mul(size, p) * (1 / d)));
  });
}

int ApplyWhirlEffect(Effect* effect, int strength) {
  constexpr double kPi = 3.14159265358979323846;
  return FillGrid(effect, [&](const EffectState& e, int i, int j) {
    const int h = j - e.cols / 2, ee = i - e.rows / 2;
    double theta;
    // atan covers the right half only, so the left half adds half a turn. Straight above or below
    // the middle has no quotient and is set directly; at the middle itself the angle does not
    // matter, since dist is 0.
    if (h != 0) theta = std::atan(static_cast<double>(ee) / h) + (h < 0 ? kPi : 0);
    else theta = ee > 0 ? kPi / 2 : 3 * kPi / 2;
    const double dist = std::sqrt(static_cast<double>(h) * h + static_cast<double>(ee) * ee);
    // The twist fades with distance: a strength of 6 turns a point 2 cells out by 2 radians and
    // one 5 cells out by 1.
    const double r = strength / (dist + 1) + theta;
    // h, ee and dist count cells, so these factors bring the result back to source pixels.
    const double cell_w = static_cast<double>(e.src_width) / e.cols,
                 cell_h = static_cast<double>(e.src_height) / e.rows;
    return PointOf(e, Add(ToInt(std::cos(r) * dist * cell_w), e.src_width / 2),
                   Add(ToInt(std::sin(r) * dist * cell_h), e.src_height / 2));
  });
}

int ApplyRasterEffect(Effect* effect, int phase, int wavelength, int amplitude) {
  EffectState* e = UsableEffect(effect);
  if (!e) return 0;
  EffectPoint* grid = GridOf(*e);
  if (!grid) return 0;
  int32_t ph = phase, step = 0;
  // The table index is ph >> 8, so a whole wave is 2048 << 8 = 0x80000. A wavelength of 64 steps
  // 65536 per grid row, 256 table entries, and repeats after 8 rows, or 64 pixels. A wavelength of
  // 0 shifts all rows alike.
  if (wavelength != 0) {
    ph = Div(Mul(phase, 1 << 19), wavelength);
    step = Mul(Div(0x80000, wavelength), 8);
  }
  for (int i = 0; i <= e->rows; ++i, ph = Add(ph, step)) {
    const int32_t shift = Mul(g_sine_table[(ph >> 8) & 2047], amplitude) >> 16;
    for (int j = 0; j <= e->cols; ++j)
      grid[static_cast<int64_t>(i) * (e->cols + 1) + j] = PointOf(*e, Add(GridX(*e, j), shift), GridY(*e, i));
  }
  return 1;
}

int DropEffectBlob(Effect* effect, int x, int y, int radius, int depth) {
  EffectState* e = UsableEffect(effect);
  if (!e || !EnsureWater(e)) return 0;
  int16_t* older = WaterMap(*e, true);
  if (!older) return 0;
  // Cells, rounded up: 20 pixels make 3. A result of 0 or less leaves both loops below empty, so
  // nothing is divided by r.
  const int64_t r = (static_cast<int64_t>(radius) + 7) >> 3;
  // A random place keeps the cone off the border. The number is drawn whatever the grid's size, so
  // the thread's later random effects keep their sequence; a grid narrower than the cone takes the
  // remainder by the negative span (the sign of the draw), and one exactly as wide sits r cells in.
  auto place = [&](int v, int cells) -> int64_t {
    if (v >= 0) return (static_cast<int64_t>(v) + 7) >> 3;
    const int64_t span = cells - 2 * r;
    const int64_t draw = FilterRandom();
    if (span == 0) return r;
    // With 80 cells and r = 3 the span is 74, and a draw of 100 gives 26 + 3 + 1 = 30.
    return draw % span + r + 1;
  };
  // x is placed before y; swapping them would change which draw each one gets.
  const int64_t cx = place(x, e->cols);
  const int64_t cy = place(y, e->rows);
  const int64_t width = e->cols + 3;
  // The bounds clip the cone to the grid points, and the + 1 in the index below steps over the
  // outer ring, which stays untouched.
  for (int64_t dy = std::max(-r, -cy); dy < std::min<int64_t>(r, e->rows + 1 - cy); ++dy) {
    for (int64_t dx = std::max(-r, -cx); dx < std::min<int64_t>(r, e->cols + 1 - cx); ++dx) {
      const double dist = std::sqrt(static_cast<double>(dx * dx + dy * dy));
      if (dist > static_cast<double>(r)) continue;
      // A cone that replaces the old heights: r = 4 and depth 80 give 80 at the centre and 40 two
      // cells out. It goes into the older map, which the next step subtracts, so on flat water 80
      // first appears as -70.
      const int32_t h = ToInt((static_cast<double>(r) - dist) * depth / static_cast<double>(r));
      older[(cy + dy + 1) * width + cx + dx + 1] = static_cast<int16_t>(h);
    }
  }
  return 1;
}

int StepEffectWater(Effect* effect) {
  EffectState* e = UsableEffect(effect);
  if (!e || !EnsureWater(e)) return 0;
  int16_t* older = WaterMap(*e, true);
  const int16_t* newer = WaterMap(*e, false);
  EffectPoint* grid = GridOf(*e);
  if (!older || !newer || !grid) return 0;
  const int width = e->cols + 3;
  for (int a = 1; a <= e->rows + 1; ++a) {
    for (int b = 1; b <= e->cols + 1; ++b) {
      const int64_t at = static_cast<int64_t>(a) * width + b;
      // A quarter of the eight neighbours' sum is twice their mean; subtracting the older height
      // carries the wave on. A cell reads its own old height and the newer map, so the older map
      // can be overwritten in place.
      const int sum = newer[at - width - 1] + newer[at - width] + newer[at - width + 1] + newer[at - 1] +
                      newer[at + 1] + newer[at + width - 1] + newer[at + width] + newer[at + width + 1];
      const int t = (sum >> 2) - older[at];
      // Damping takes off an eighth: 80 becomes 70.
      older[at] = static_cast<int16_t>(t - (t >> 3));
    }
  }
  // Swaps the maps' roles without copying. It has to come before the WaterMap calls below, which
  // choose by this flag.
  e->first_map_older = !e->first_map_older;
  const uint32_t offsets[2] = {
      static_cast<uint32_t>(reinterpret_cast<uint8_t*>(WaterMap(*e, true)) - VmHost(e->water)),
      static_cast<uint32_t>(reinterpret_cast<uint8_t*>(WaterMap(*e, false)) - VmHost(e->water))};
  VmWrite(e->water, offsets, sizeof offsets);
  const int16_t* H = WaterMap(*e, false);
  for (int i = 0; i <= e->rows; ++i) {
    for (int j = 0; j <= e->cols; ++j) {
      const int64_t at = static_cast<int64_t>(i + 1) * width + j + 1;
      // The slope towards the right and lower neighbours shifts the sampled position: heights 20
      // and 14 move it 6 source pixels right, and flat water leaves the plain grid. The last row
      // and column read the outer ring.
      grid[static_cast<int64_t>(i) * (e->cols + 1) + j] =
          PointOf(*e, GridX(*e, j) + H[at] - H[at + 1], GridY(*e, i) + H[at] - H[at + width]);
    }
  }
  return 1;
}
