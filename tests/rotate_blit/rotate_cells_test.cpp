// Every filled cell of both rotating tables against the scalar reference, drawn through the
// dispatchers with turned, scaled and mirrored geometry; the tables' maps of filled and shared cells;
// and the same bytes whatever the thread count.

#include <iterator>

#include "graphics/core/parallel.h"
#include "rotate_support.h"

namespace {

using RotateCellTest = BlitTest;

struct Variant {
  uint8_t level, level2, sub;
  uint32_t color;
  int angle;
  RECT dst_rect;  // on a 15 x 13 destination
  RECT src_rect;  // on a 9 x 7 source
};
const Variant kVariants[] = {
    {255, 255, 1, 0x00C08040, 300, {1, 1, 14, 12}, {0, 0, 9, 7}},
    {128, 100, 3, 0x00204060, -700, {13, 2, 2, 11}, {1, 1, 8, 6}},  // mirrored horizontally
    {1, 3, 6, 0x010000F0, 1100, {0, 12, 15, 1}, {-2, 0, 11, 7}},    // mirrored vertically, source sticks out
    {200, 57, 15, 0x00FFFFFF, 0, {2, 3, 8, 7}, {0, 0, 9, 7}},       // shrunk, unturned
};

enum class Sampling { kNearest, kBilinear };

// The smooth table row by row as its operations are defined: the key tests, the channel and alpha
// copies and the masked rows sample by nearest; every other row interpolates its four taps, each
// read as the operation reads a source pixel: with its alpha where the operation weighs by the
// source alpha, as the raw coverage byte for Coverage, else as a colour.
enum Form { kNearestRow, kColorForm, kAlphaForm, kCoverageForm };
struct SmoothRow {
  const char* operation;
  Form taps;
};
constexpr SmoothRow kSmoothRows[] = {
    {"Copy", kColorForm},
    {"SourceKey", kNearestRow},
    {"DestKey", kNearestRow},
    {"Alpha", kColorForm},
    {"AlphaKey", kNearestRow},
    {"Tint", kColorForm},
    {"TintKey", kNearestRow},
    {"SourceAlpha", kAlphaForm},
    {"DestAlpha", kColorForm},  // weighs by the destination's alpha alone
    {"BothAlpha", kAlphaForm},
    {"TintSourceAlpha", kAlphaForm},
    {"Rule", kAlphaForm},
    {"RuleSoft", kAlphaForm},
    {"Add", kColorForm},
    {"Subtract", kColorForm},
    {"Multiply", kColorForm},
    {"And", kColorForm},
    {"Or", kColorForm},
    {"Xor", kColorForm},
    {"Screen", kColorForm},
    {"Lighten", kColorForm},
    {"Darken", kColorForm},
    {"ChannelCopy", kNearestRow},
    {"AlphaCopy", kNearestRow},
    {"Coverage", kCoverageForm},
    {"Mono", kAlphaForm},
    {"Colorize", kAlphaForm},
    {"BlendTable", kColorForm},
    {"BlendTableAlpha", kAlphaForm},
    {"masked SourceAlpha", kNearestRow},
    {"empty", kNearestRow},
    {"empty", kNearestRow},
    {"masked TintSourceAlpha", kNearestRow},
    {"masked Rule", kNearestRow},
    {"masked RuleSoft", kNearestRow},
};
static_assert(std::size(kSmoothRows) == kKernelRows);
Form SmoothForm(int row) { return kSmoothRows[row].taps; }

void DecodeTap(Form f, int S, const uint8_t* p, const RGBQUAD* pal, int out[4]) {
  out[3] = 0;
  if (f == kCoverageForm) {
    out[0] = p[0];
    return;
  }
  ref::C c;
  if (f == kAlphaForm) {
    c = ref::ReadA(S, p, pal, &out[3]);
  } else {
    c = ref::Read(S, p, pal);
    if (S == 4) out[3] = p[3];
  }
  for (int i = 0; i < 3; ++i) out[i] = c.v[i];
}

// The bilinear cell: the taps around the sample, interpolated, then the row's operation on the
// interpolated colour (and alpha), as a 24- or 32-bit source pixel would carry it.
void SmoothPixel(const ref::Call& call, int S, int D, const Plane* src, const RECT& r, int64_t u, int64_t v,
                 uint8_t* d) {
  const int sx = static_cast<int>(rref::Floor16(u)), sy = static_cast<int>(rref::Floor16(v));
  const int x1 = sx + 1 < r.right ? sx + 1 : sx, y1 = sy + 1 < r.bottom ? sy + 1 : sy;
  const int tx = static_cast<int>((u >> 8) & 255), ty = static_cast<int>((v >> 8) & 255);
  const uint8_t* p[4] = {GetPixelAddress(src, sx, sy), GetPixelAddress(src, x1, sy), GetPixelAddress(src, sx, y1),
                         GetPixelAddress(src, x1, y1)};
  const Form f = SmoothForm(call.row);
  int t[4][4];
  for (int i = 0; i < 4; ++i) DecodeTap(f, S, p[i], call.spal, t[i]);
  int c[4];
  for (int ch = 0; ch < 4; ++ch) c[ch] = rref::Bilinear(t[0][ch], t[1][ch], t[2][ch], t[3][ch], tx, ty);
  uint8_t s[4] = {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]),
                  static_cast<uint8_t>(c[3])};
  if (f == kCoverageForm) return ref::Pixel(call, 1, D, s, d, 0);
  if (f == kColorForm) {
    if (S == 1 && D == 1 && !call.mapping) return ref::Pixel(call, 1, 1, p[0], d, 0);  // indices never blend
    return ref::Pixel(call, S == 4 ? 4 : 3, D, s, d, 0);
  }
  if (S == 2 && D == 1 && !call.mapping && (call.row == 10 || call.row == 25 || call.row == 26)) {
    // Raw indices: Mono blends the index bytes as numbers, the others keep the first tap's.
    uint8_t raw[2] = {
        call.row == 25 ? static_cast<uint8_t>(rref::Bilinear(p[0][0], p[1][0], p[2][0], p[3][0], tx, ty)) : p[0][0],
        static_cast<uint8_t>(rref::Bilinear(p[0][1], p[1][1], p[2][1], p[3][1], tx, ty))};
    return ref::Pixel(call, 2, 1, raw, d, 0);
  }
  // Only a 32-bit source lends its alpha to a 32-bit destination.
  const bool alpha_writer = call.row == 7 || call.row == 10 || call.row == 25 || call.row == 26 || call.row == 28;
  ref::Pixel(call, 4, S != 4 && D == 4 && alpha_writer ? 3 : D, s, d, 0);
}

void RunCell(Sampling sampling, int row, int s, int d, int variant, bool mapping, std::vector<uint8_t>* got,
             std::vector<uint8_t>* want, int* result) {
  Plane* src = MakePlane(-1, 9, 7, s * 8, 100 + row * 16 + s * 4 + d);
  Plane* dst = MakePlane(-1, 15, 13, d * 8, 900 + row * 16 + s * 4 + d + variant);
  // Masks of other depths and sizes than the source: byte 0 of the pixel at the source coordinates.
  Plane* mask = row >= 29 ? MakePlane(-1, 10, 9, variant % 2 ? 32 : 8, 5000 + row) : nullptr;
  Plane* expect = ClonePlane(dst);
  const Variant& v = kVariants[variant];
  const BlitParam p = CellRequest(row, variant, v.level, v.level2, v.sub, v.color,
                                  row == 2 ? KeyOfPixel(dst, 7, 6) : KeyOfPixel(src, 4, 3));
  g_blit_color_mapping = mapping;
  const int ref_row = ReferenceRow(row, p);
  ref::Call call{ref_row, p, ReferenceTableForOp(p), BlitPalette(src), BlitPalette(dst), mapping, true};
  const rref::Geometry g = rref::Setup(dst, &v.dst_rect, src, &v.src_rect, mask, v.angle);
  const bool bilinear = sampling == Sampling::kBilinear && SmoothForm(ref_row) != kNearestRow;
  rref::Walk(g, [&](int x, int y, int64_t u, int64_t vv) {
    uint8_t* out = GetPixelAddress(expect, x, y);
    if (bilinear) {
      SmoothPixel(call, s, d, src, g.src, u, vv, out);
      return;
    }
    const int sx = static_cast<int>(rref::Floor16(u)), sy = static_cast<int>(rref::Floor16(vv));
    ref::Pixel(call, s, d, GetPixelAddress(src, sx, sy), out, mask ? *GetPixelAddress(mask, sx, sy) : 0);
  });

  auto blit = sampling == Sampling::kNearest ? RotateBlit : RotateBlitSmooth;
  *result = blit(dst, &v.dst_rect, src, &v.src_rect, mask, &p, v.angle);
  *got = Bytes(dst);
  *want = Bytes(expect);
  for (Plane* pl : {src, dst, mask, expect})
    if (pl) DeletePlane(pl);
}

void CheckEveryCell(Sampling sampling) {
  ExpectFilledCellsMatchReference([sampling](int row, int s, int d, int variant, bool mapping,
                                             std::vector<uint8_t>* got, std::vector<uint8_t>* want, int* result) {
    RunCell(sampling, row, s, d, variant, mapping, got, want, result);
  });
}

TEST_F(RotateCellTest, EveryNearestCellMatchesTheReference) { CheckEveryCell(Sampling::kNearest); }
TEST_F(RotateCellTest, EverySmoothCellMatchesTheReference) { CheckEveryCell(Sampling::kBilinear); }

TEST_F(RotateCellTest, TablesHoldExactlyTheDeclaredCells) {
  for (const auto* table : {&g_rotate_kernels, &g_rotate_smooth_kernels}) {
    int filled = 0;
    for (int row = 0; row < kKernelRows; ++row)
      for (int s = 1; s <= 4; ++s)
        for (int d = 1; d <= 4; ++d) {
          const bool set = (*table)[row * 16 + KernelColumn(s, d)] != nullptr;
          EXPECT_EQ(set, ExpectedCellFilled(row, s, d)) << "row " << row << " " << s * 8 << ">" << d * 8;
          filled += set;
        }
    EXPECT_EQ(filled, 473);
  }
  EXPECT_EQ(g_rotate_masked_kernels, g_rotate_kernels.data() + 29 * 16);
  EXPECT_EQ(g_rotate_smooth_masked_kernels, g_rotate_smooth_kernels.data() + 29 * 16);
  // The rows that sample by nearest are the nearest table's entries (ChannelCopy has entries of its
  // own over the same row bodies); the interpolating rows are not.
  for (int row = 0; row < kKernelRows; ++row)
    for (int s = 1; s <= 4; ++s)
      for (int d = 1; d <= 4; ++d) {
        const int cell = row * 16 + KernelColumn(s, d);
        if (!ExpectedCellFilled(row, s, d) || row == 22) continue;
        EXPECT_EQ(g_rotate_smooth_kernels[cell] == g_rotate_kernels[cell], SmoothForm(row) == kNearestRow)
            << kSmoothRows[row].operation << " " << s * 8 << ">" << d * 8;
      }
}

TEST_F(RotateCellTest, EmptyCellsDrawNothingAndSucceed) {
  for (auto blit : {RotateBlit, RotateBlitSmooth})
    for (int row : {7, 8, 9, 24, 25, 28})
      for (int s = 1; s <= 4; ++s)
        for (int d = 1; d <= 4; ++d) {
          if (ExpectedCellFilled(row, s, d)) continue;
          Plane* src = MakePlane(-1, 6, 5, s * 8, 1);
          Plane* dst = MakePlane(-1, 6, 5, d * 8, 2);
          const std::vector<uint8_t> before = Bytes(dst);
          const BlitParam p = Req(row, 1, 200, 100, 0, 0x123456);
          EXPECT_EQ(blit(dst, nullptr, src, nullptr, nullptr, &p, 100), 1);
          EXPECT_EQ(Bytes(dst), before) << row << " " << s << ">" << d;
          DeletePlane(src);
          DeletePlane(dst);
        }
}

// Large enough that the rows fork; a turned blit walks the source across rows, so any sharing
// between rows would show.
TEST_F(RotateCellTest, EveryCellGivesTheSameBytesWhateverTheThreadCount) {
  // Three workers split the rows unevenly; more would only wait on a busy machine's cores.
  const int threads = ParallelThreads();
  SetParallelThreads(3);
  Plane* srcs[4];
  Plane* dsts[4];
  for (int n = 1; n <= 4; ++n) {
    srcs[n - 1] = MakePlane(-1, 160, 120, n * 8, 7 + n);
    dsts[n - 1] = MakePlane(-1, 200, 150, n * 8, 3 + n);
  }
  Plane* mask = MakePlane(-1, 160, 120, 8, 11);
  for (auto blit : {RotateBlit, RotateBlitSmooth})
    for (int row = 0; row < kKernelRows; ++row)
      for (int s = 1; s <= 4; ++s)
        for (int d = 1; d <= 4; ++d) {
          if (!ExpectedCellFilled(row, s, d)) continue;
          Plane* dst = dsts[d - 1];
          const std::vector<uint8_t> before = Bytes(dst);
          std::vector<uint8_t> got[2];
          for (int mt = 0; mt < 2; ++mt) {
            std::memcpy(dst->bits, before.data(), before.size());
            g_multithreading = mt;
            const BlitParam p = CellRequest(row, 1, 150, 90, 2, 0x00604020, 0x00102030);
            // Just past the size from which the rows fork: 64 KiB of estimated work.
            const int side = d == 1 ? 132 : d == 2 ? 95 : d == 3 ? 78 : 68;
            const RECT dr{10, 5, 10 + side, 5 + side};
            EXPECT_EQ(blit(dst, &dr, srcs[s - 1], nullptr, row >= 29 ? mask : nullptr, &p, 333), 1);
            got[mt] = Bytes(dst);
          }
          std::memcpy(dst->bits, before.data(), before.size());
          ASSERT_EQ(got[0], got[1]) << "row " << row << " " << s * 8 << ">" << d * 8;
        }
  for (Plane* p : {srcs[0], srcs[1], srcs[2], srcs[3], dsts[0], dsts[1], dsts[2], dsts[3], mask}) DeletePlane(p);
  SetParallelThreads(threads);
}

}  // namespace
