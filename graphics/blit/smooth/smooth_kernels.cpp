// The bilinear kernel table of RotateBlitSmooth. Each sample interpolates four taps, decoded in the
// form its operation reads (colour, or colour and alpha, or a raw coverage byte), into one pixel
// that then goes through the very per-pixel operation the nearest table applies. The keyed rows,
// the channel and alpha copies and the masked rows sample by nearest: they are the nearest table's
// own kernels.
#include <emmintrin.h>

#include <array>
#include <type_traits>

#include "graphics/blit/rotate/rotate_kernels.h"
#include "graphics/blit/rotate/rotate_walk.h"
#include "graphics/blit/rotate_blit.h"
#include "graphics/blit/stretch/stretch_kernels.h"

const uint8_t* g_rotate_smooth_blend_table = nullptr;

namespace {

namespace ops = blitops;

enum Form { kColorForm, kAlphaForm, kCoverageForm };

// Operations whose 32 > 32 cell writes the destination alpha from the source: from 16- and 24-bit
// sources they must leave it, so their interpolated sample is applied as onto a 24-bit pixel.
template <class Op>
constexpr bool kWritesAlphaFrom32 =
    std::is_same_v<Op, ops::SourceAlpha<false>> || std::is_same_v<Op, ops::SourceAlpha<true>> ||
    std::is_same_v<Op, ops::Tone<false>> || std::is_same_v<Op, ops::Tone<true>> ||
    std::is_same_v<Op, ops::BlendTableAlpha>;
// Operations with a raw-index 16 > 8 path while color_mapping is 0. Mono interpolates the index
// bytes as numbers; the others keep the first tap's index.
template <class Op>
constexpr bool kRawIndex16To8 = std::is_same_v<Op, ops::SourceAlpha<true>> || std::is_same_v<Op, ops::Tone<false>> ||
                                std::is_same_v<Op, ops::Tone<true>>;

// Floor of the four taps weighted by (256 - tx)(256 - ty), tx(256 - ty), (256 - tx)ty and tx ty.
inline int Lerp(int p00, int p10, int p01, int p11, int tx, int ty, int txy) {
  const int dx = p10 - p00, dy = p01 - p00, dxy = p11 - p10 - p01 + p00;
  return p00 + ((dxy * txy + 256 * (dx * tx + dy * ty)) >> 16);
}

// Channels a tap gives in its form: B, G, R, and alpha where there is one.
template <int S, Form F>
constexpr int kChannels = F == kCoverageForm            ? 1
                          : (F == kAlphaForm || S == 4) ? 4
                                                        : 3;

template <int S, Form F>
inline void DecodeTap(const uint8_t* p, const RGBQUAD* pal, int out[4]) {
  if constexpr (F == kCoverageForm) {
    out[0] = p[0];
    return;
  } else {
    Rgb c;
    if constexpr (F == kAlphaForm && S < 4) c = ReadAlphaColor<S>(p, pal, &out[3]);
    else c = ReadColor<S>(p, pal);
    out[0] = c.b;
    out[1] = c.g;
    out[2] = c.r;
    if constexpr (S == 4) out[3] = p[3];
  }
}

// Four bytes of 32-bit taps at once, in 16-bit lanes: first across, (256 - tx) * left + tx * right
// (at most 65280), then down, (256 - ty) * upper + ty * lower as 32-bit products. That is the
// weighted sum of the four taps with nothing dropped on the way, so its top bits are the same
// floor as Lerp's.
inline uint32_t Bilinear32(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, int tx, int ty) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i left = _mm_unpacklo_epi8(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p00)), _mm_cvtsi32_si128(static_cast<int>(p01))), zero);
  const __m128i right = _mm_unpacklo_epi8(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p10)), _mm_cvtsi32_si128(static_cast<int>(p11))), zero);
  const __m128i across = _mm_add_epi16(_mm_mullo_epi16(left, _mm_set1_epi16(static_cast<int16_t>(256 - tx))),
                                       _mm_mullo_epi16(right, _mm_set1_epi16(static_cast<int16_t>(tx))));
  const int16_t up = static_cast<int16_t>(256 - ty), down = static_cast<int16_t>(ty);
  const __m128i wv = _mm_set_epi16(down, down, down, down, up, up, up, up);
  const __m128i lo = _mm_mullo_epi16(across, wv), hi = _mm_mulhi_epu16(across, wv);
  const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
  const __m128i bytes = _mm_srli_epi32(sum, 16);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(bytes, bytes), zero)));
}

// The interpolated sample of the taps around p00 into `out` (kChannels bytes).
template <int S, Form F>
inline void Sample(const uint8_t* p00, int x_step, int64_t y_step, int tx, int ty, const RGBQUAD* pal, uint8_t* out) {
  if constexpr (S == 4) {  // both forms read the four bytes as they are
    Store32(out,
            Bilinear32(Load32(p00), Load32(p00 + x_step), Load32(p00 + y_step), Load32(p00 + y_step + x_step), tx, ty));
    return;
  }
  constexpr int kN = kChannels<S, F>;
  int t00[4], t10[4], t01[4], t11[4];
  DecodeTap<S, F>(p00, pal, t00);
  DecodeTap<S, F>(p00 + x_step, pal, t10);
  DecodeTap<S, F>(p00 + y_step, pal, t01);
  DecodeTap<S, F>(p00 + y_step + x_step, pal, t11);
  const int txy = tx * ty;
  for (int ch = 0; ch < kN; ++ch) out[ch] = static_cast<uint8_t>(Lerp(t00[ch], t10[ch], t01[ch], t11[ch], tx, ty, txy));
}

template <class Op, int S, int D, Form F>
void SmoothKernel(const RotateKernelArgs& args) {
  BlitCtx ctx;
  PrepareBlitCtx(&ctx, args.param, args.dst_palette, args.src_palette, S, D, g_rotate_smooth_blend_table);
  ParallelRows(args.h, rotate_detail::RowCost(args.w, D) * 2, [&](int y) {
    const BlitCtx c = ctx;
    const RotateKernelArgs a = args;
    rotate_detail::RowWalk r = rotate_detail::StartRow(a, y);
    if (r.n == 0) return;
    const uint8_t* top = rotate_detail::TopRow(a.src);
    const int64_t pitch = a.src->pitch;
    const int64_t du = a.du_dx, dv = a.dv_dx;
    const int64_t right = a.src_rect->right, bottom = a.src_rect->bottom;
    // Tap addresses and weights of the sample at (u, v).
    auto taps = [&](int64_t u, int64_t v, const uint8_t** p00, int* xs, int64_t* ys, int* tx, int* ty) {
      const int64_t sx = u >> 16, sy = v >> 16;
      *p00 = top - sy * pitch + sx * S;
      *xs = sx + 1 < right ? S : 0;
      *ys = sy + 1 < bottom ? -pitch : 0;
      *tx = static_cast<int>(u >> 8 & 255);
      *ty = static_cast<int>(v >> 8 & 255);
    };
    if constexpr (S == 4 && F != kCoverageForm) {
      if constexpr (requires { Op::template Row<S, D>(c, top, r.d, r.n); }) {
        // Interpolate a run of samples, then blend it as a contiguous one.
        constexpr int kRun = 256;
        alignas(32) uint8_t run[kRun * 4];
        for (int i0 = 0; i0 < r.n; i0 += kRun) {
          const int n = std::min(kRun, r.n - i0);
          for (int i = 0; i < n; ++i, r.u += du, r.v += dv) {
            const uint8_t* p00;
            int xs, tx, ty;
            int64_t ys;
            taps(r.u, r.v, &p00, &xs, &ys, &tx, &ty);
            Sample<S, F>(p00, xs, ys, tx, ty, c.src_palette, run + 4 * i);
          }
          Op::template Row<S, D>(c, run, r.d + static_cast<int64_t>(i0) * D, n);
        }
        return;
      }
    }
    uint8_t* d = r.d;
    for (int i = 0; i < r.n; ++i, d += D, r.u += du, r.v += dv) {
      const uint8_t* p00;
      int xs, tx, ty;
      int64_t ys;
      taps(r.u, r.v, &p00, &xs, &ys, &tx, &ty);
      alignas(4) uint8_t s[4];
      if constexpr (F == kCoverageForm) {
        Sample<S, F>(p00, xs, ys, tx, ty, c.src_palette, s);
        Op::template Pixel<1, D>(c, s, d, 0);
      } else if constexpr (F == kColorForm) {
        if constexpr (S == 1 && D == 1) {
          if (!c.color_mapping) {  // raw indices are never blended: the first tap's index
            Op::template Pixel<1, 1>(c, p00, d, 0);
            continue;
          }
        }
        Sample<S, F>(p00, xs, ys, tx, ty, c.src_palette, s);
        Op::template Pixel<(S == 4 ? 4 : 3), D>(c, s, d, 0);
      } else {
        if constexpr (S == 2 && D == 1 && kRawIndex16To8<Op>) {
          if (!c.color_mapping) {
            const int txy = tx * ty;
            const uint8_t* p10 = p00 + xs;
            const uint8_t* p01 = p00 + ys;
            const uint8_t* p11 = p01 + xs;
            s[0] = std::is_same_v<Op, ops::Tone<false>>
                       ? static_cast<uint8_t>(Lerp(p00[0], p10[0], p01[0], p11[0], tx, ty, txy))
                       : p00[0];
            s[1] = static_cast<uint8_t>(Lerp(p00[1], p10[1], p01[1], p11[1], tx, ty, txy));
            Op::template Pixel<2, 1>(c, s, d, 0);
            continue;
          }
        }
        Sample<S, F>(p00, xs, ys, tx, ty, c.src_palette, s);
        if constexpr (S != 4 && D == 4 && kWritesAlphaFrom32<Op>) Op::template Pixel<4, 3>(c, s, d, 0);
        else Op::template Pixel<4, D>(c, s, d, 0);
      }
    }
  });
}

// What the taps of an interpolating row are read as; the other rows sample by nearest.
constexpr int kNearestRow = -1;
constexpr int FormOfRow(int row) {
  switch (row) {
    case 0:
    case 3:
    case 5:
    case 8:
    case 27: return kColorForm;
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
    case 25:
    case 26:
    case 28: return kAlphaForm;
    case 24: return kCoverageForm;
    default: return row >= 13 && row <= 21 ? kColorForm : kNearestRow;
  }
}

template <int Row, int S, int D>
struct Cell {
  static constexpr RotateKernelFn Get() {
    using Op = ops::RowOperation<Row, true>;
    if constexpr (!KernelCellFilled(Row, S, D)) return nullptr;
    else if constexpr (FormOfRow(Row) == kNearestRow)  // the very entries of the nearest table
      return &rotate_detail::NearestKernel<Op, S, D, ops::IsMaskedRow(Row), &g_rotate_blend_table>;
    else return &SmoothKernel<Op, S, D, static_cast<Form>(FormOfRow(Row))>;
  }
  static constexpr RotateKernelFn kFn = Get();
};

}  // namespace

constinit const std::array<RotateKernelFn, kKernelRows* kKernelColumns> g_rotate_smooth_kernels =
    ops::BuildKernelTable<RotateKernelFn, Cell>();
const RotateKernelFn* const g_rotate_smooth_masked_kernels = g_rotate_smooth_kernels.data() + 29 * kKernelColumns;

int RotateBlitSmooth(Plane* dst, const RECT* dst_rect, Plane* src, const RECT* src_rect, Plane* mask,
                     const BlitParam* param, int angle) {
  return RotateBlitWith(g_rotate_smooth_kernels.data(), &g_rotate_smooth_blend_table, dst, dst_rect, src, src_rect,
                        mask, param, angle);
}
