// Bilinear stretch. Positions step in 32.32 fixed point; the top 8 bits of each fraction weigh the
// four taps. Keyed taps take the destination's colour first, so a keyed source leaves no fringe.
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "graphics/core/parallel.h"
#include "graphics/filter/filter.h"
#include "graphics/filter/filter_frame.h"

using namespace filter;

namespace {

using i128 = __int128;

// One axis after set-up and clipping.
struct Axis {
  int64_t dst_lo, dst_hi;  // destination interval
  int64_t src_lo, src_hi;  // source interval
  uint64_t step;           // 32.32
  uint32_t frac;           // fraction of the first sample
};

// d: destination origin and size, s: source origin and size, clip: the destination's bounds on the
// axis, plane: the source plane's size on the axis.
bool SetUpAxis(int d0, int dn, int s0, int sn, int clip_lo, int clip_hi, int plane, Axis* a) {
  i128 pos;  // 32.32, signed
  const uint64_t whole = static_cast<uint64_t>(sn) << 32;
  if (dn > sn) {
    a->step = whole / (static_cast<uint64_t>(dn) + 1);
    pos = (static_cast<i128>(s0) << 32) + a->step;
  } else if (dn < sn) {
    a->step = whole / static_cast<uint64_t>(dn);
    pos = (static_cast<i128>(s0) << 32) + (a->step >> 1) - 0x7FFFFFFF;
  } else {
    a->step = 1ull << 32;
    pos = static_cast<i128>(s0) << 32;
  }
  int64_t dst_lo = d0, dst_hi = static_cast<int64_t>(d0) + dn;
  int64_t src_hi = static_cast<int64_t>(s0) + sn;
  const int64_t src_lo0 = static_cast<int64_t>(pos >> 32);
  if (src_lo0 < 0) {
    const int64_t n = (-src_lo0) * static_cast<int64_t>(dn) / sn;
    dst_lo += n;
    pos = static_cast<uint32_t>(static_cast<uint32_t>(pos) + static_cast<uint32_t>(n) * static_cast<uint32_t>(a->step));
  }
  if (dst_lo < clip_lo) {
    pos += static_cast<i128>(clip_lo - dst_lo) * a->step;
    dst_lo = clip_lo;
  }
  if (src_hi > plane) {
    dst_hi -= (src_hi - plane) * static_cast<int64_t>(dn) / sn;
    src_hi = plane;
  }
  if (dst_hi > clip_hi) {
    src_hi -= static_cast<int64_t>((static_cast<i128>(dst_hi - clip_hi) * a->step) >> 32);
    dst_hi = clip_hi;
  }
  if (dst_lo >= dst_hi) return false;
  a->dst_lo = dst_lo;
  a->dst_hi = dst_hi;
  a->src_lo = static_cast<int64_t>(pos >> 32);
  a->src_hi = src_hi;
  a->frac = static_cast<uint32_t>(pos);
  // Samples must stay inside the source plane whatever the rounding of the clip above.
  return a->src_lo >= 0 && a->src_lo < a->src_hi && a->src_hi <= plane;
}

struct Job {
  const uint8_t* src;  // source (left, top)
  uint8_t* dst;        // destination top-left
  int64_t spitch, dpitch;
  int rows, cols;
  uint64_t step_x, step_y;
  uint32_t frac_x, frac_y;
  uint32_t last_col, last_row;
  bool keyed;
  uint32_t key;  // pixel form
};

inline int Mix(int p00, int p01, int p10, int p11, int fx, int fy) {
  return p00 + (((p11 + p00 - p10 - p01) * fx * fy + (p01 - p00) * fx * 256 + (p10 - p00) * fy * 256) >> 16);
}

// The row's vertical sample: the first tap's row and the offset to the row below it.
struct RowSample {
  const uint8_t* row;
  int64_t down;
  int fy;
};
inline RowSample SampleRow(const Job& s, int j) {
  const uint64_t v = s.frac_y + static_cast<uint64_t>(j) * s.step_y;
  const uint32_t vi = std::min(static_cast<uint32_t>(v >> 32), s.last_row);
  return RowSample{s.src - static_cast<int64_t>(vi) * s.spitch, vi < s.last_row ? -s.spitch : 0,
                   static_cast<int>(static_cast<uint32_t>(v) >> 24)};
}

// True-colour rows: 4 channels when both sides are 4 bytes, else 3.
template <int DB, int SB>
void RowRgb(const Job& s, int j) {
  constexpr int C = (DB == 4 && SB == 4) ? 4 : 3;
  const RowSample rs = SampleRow(s, j);
  uint8_t* d = s.dst - static_cast<int64_t>(j) * s.dpitch;
  uint64_t u = s.frac_x;
  for (int k = 0; k < s.cols; ++k, d += DB, u += s.step_x) {
    const uint32_t ui = std::min(static_cast<uint32_t>(u >> 32), s.last_col);
    const int fx = static_cast<int>(static_cast<uint32_t>(u) >> 24);
    const uint8_t* t[4];
    t[0] = rs.row + static_cast<int64_t>(ui) * SB;
    const int right = ui < s.last_col ? SB : 0;
    t[1] = t[0] + right;
    t[2] = t[0] + rs.down;
    t[3] = t[2] + right;
    if (s.keyed)
      for (const uint8_t*& tap : t)
        if (Load24(tap) == s.key) tap = d;
    for (int c = 0; c < C; ++c) d[c] = static_cast<uint8_t>(Mix(t[0][c], t[1][c], t[2][c], t[3][c], fx, rs.fy));
  }
}

// Unkeyed 4-byte rows: the row's two source rows are blended once into 16-bit channels,
// a (256 - fy) + b fy, and each destination pixel then mixes two neighbours of that blend with
// 256 - fx and fx. The 16.16 sum is the four-tap formula's exactly, so the bytes are the same.
// Columns sample the same source positions on every row, so their taps and weights are worked out
// once per call.
struct alignas(16) ColumnTap {
  int16_t weights[8];    // 256 - fx four times, then fx four times
  uint32_t left, right;  // channel offsets of the two taps in the blended row
};

std::vector<ColumnTap> ColumnTaps(const Job& s) {
  std::vector<ColumnTap> taps(static_cast<size_t>(s.cols));
  uint64_t u = s.frac_x;
  for (int k = 0; k < s.cols; ++k, u += s.step_x) {
    const uint32_t ui = std::min(static_cast<uint32_t>(u >> 32), s.last_col);
    const int16_t fx = static_cast<int16_t>(static_cast<uint32_t>(u) >> 24);
    ColumnTap& t = taps[k];
    for (int c = 0; c < 4; ++c) {
      t.weights[c] = static_cast<int16_t>(256 - fx);
      t.weights[4 + c] = fx;
    }
    t.left = ui * 4;
    t.right = ui < s.last_col ? t.left + 4 : t.left;
  }
  return taps;
}

void Row44Unkeyed(const Job& s, const ColumnTap* columns, int j) {
  const RowSample rs = SampleRow(s, j);
  thread_local std::vector<uint16_t> blend;
  const size_t n = (static_cast<size_t>(s.last_col) + 1) * 4;
  if (blend.size() < n) blend.resize(n);
  uint16_t* v = blend.data();
  const uint8_t* a = rs.row;
  const uint8_t* b = rs.row + rs.down;
  const int wb = rs.fy, wa = 256 - rs.fy;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), va = _mm_set1_epi16(static_cast<short>(wa)),
                vb = _mm_set1_epi16(static_cast<short>(wb));
  for (; i + 8 <= n; i += 8) {
    const __m128i pa = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i)), zero);
    const __m128i pb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i)), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i),
                     _mm_add_epi16(_mm_mullo_epi16(pa, va), _mm_mullo_epi16(pb, vb)));
  }
#endif
  for (; i < n; ++i) v[i] = static_cast<uint16_t>(a[i] * wa + b[i] * wb);
  uint8_t* d = s.dst - static_cast<int64_t>(j) * s.dpitch;
  for (int k = 0; k < s.cols; ++k, d += 4) {
    const ColumnTap& t = columns[k];
#if defined(__SSE2__)
    const __m128i taps = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + t.left)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + t.right)));
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(t.weights));
    const __m128i lo = _mm_mullo_epi16(taps, w), hi = _mm_mulhi_epu16(taps, w);
    __m128i sum = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
    sum = _mm_srli_epi32(sum, 16);
    sum = _mm_packs_epi32(sum, sum);
    const int out = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
    std::memcpy(d, &out, 4);
#else
    for (int c = 0; c < 4; ++c)
      d[c] = static_cast<uint8_t>((static_cast<uint32_t>(v[t.left + c]) * static_cast<uint16_t>(t.weights[c]) +
                                   static_cast<uint32_t>(v[t.right + c]) * static_cast<uint16_t>(t.weights[4 + c])) >>
                                  16);
#endif
  }
}

void Row555(const Job& s, int j) {
  const RowSample rs = SampleRow(s, j);
  uint8_t* d = s.dst - static_cast<int64_t>(j) * s.dpitch;
  uint64_t u = s.frac_x;
  for (int k = 0; k < s.cols; ++k, d += 2, u += s.step_x) {
    const uint32_t ui = std::min(static_cast<uint32_t>(u >> 32), s.last_col);
    const int fx = static_cast<int>(static_cast<uint32_t>(u) >> 24);
    const uint8_t* p00 = rs.row + static_cast<int64_t>(ui) * 2;
    const int right = ui < s.last_col ? 2 : 0;
    int t[4] = {Load16(p00), Load16(p00 + right), Load16(p00 + rs.down), Load16(p00 + rs.down + right)};
    if (s.keyed) {
      const int own = Load16(d) & 0x7FFF;
      for (int& tap : t)
        if (tap == static_cast<int>(s.key)) tap = own;
    }
    int out = 0;
    for (int shift = 0; shift <= 10; shift += 5)
      out |= Mix(t[0] >> shift & 31, t[1] >> shift & 31, t[2] >> shift & 31, t[3] >> shift & 31, fx, rs.fy) << shift;
    Store16(d, static_cast<uint16_t>(out));
  }
}

void RowIndex(const Job& s, int j) {
  const RowSample rs = SampleRow(s, j);
  uint8_t* d = s.dst - static_cast<int64_t>(j) * s.dpitch;
  uint64_t u = s.frac_x;
  for (int k = 0; k < s.cols; ++k, ++d, u += s.step_x) {
    const uint32_t ui = std::min(static_cast<uint32_t>(u >> 32), s.last_col);
    const int fx = static_cast<int>(static_cast<uint32_t>(u) >> 24);
    const uint8_t* p00 = rs.row + ui;
    const int right = ui < s.last_col ? 1 : 0;
    int t[4] = {p00[0], p00[right], p00[rs.down], p00[rs.down + right]};
    if (s.keyed)
      for (int& tap : t)
        if (tap == static_cast<int>(s.key)) tap = *d;
    *d = static_cast<uint8_t>(Mix(t[0], t[1], t[2], t[3], fx, rs.fy));
  }
}

using RowFn = void (*)(const Job&, int);

RowFn ChooseRow(int db, int sb) {
  if (db == 4 && sb == 4) return RowRgb<4, 4>;
  if (db == 4 && sb == 3) return RowRgb<4, 3>;
  if (db == 3 && sb == 4) return RowRgb<3, 4>;
  if (db == 3 && sb == 3) return RowRgb<3, 3>;
  if (db == 2 && sb == 2) return Row555;
  if (db == 1 && sb == 1) return RowIndex;
  return nullptr;
}

}  // namespace

int SmoothStretchPlane(Plane* dst, int dx, int dy, int dw, int dh, const Plane* src, int sx, int sy, int sw, int sh,
                       uint32_t key) {
  if (!dst || !src || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return 0;
  Axis ax, ay;
  if (!SetUpAxis(dy, dh, sy, sh, dst->clip.top, dst->clip.bottom, src->height, &ay)) return 0;
  if (!SetUpAxis(dx, dw, sx, sw, dst->clip.left, dst->clip.right, src->width, &ax)) return 0;
  const int db = PixelBytes(dst), sb = PixelBytes(src);
  const bool fast = db == 4 && sb == 4 && !Keyed(key);
  const RowFn row = ChooseRow(db, sb);
  if (!row) return 1;
  // In place the taps read a copy of the sampled source area.
  FilterSource from;
  const Area sampled{static_cast<int>(ax.src_lo), static_cast<int>(ay.src_lo), static_cast<int>(ax.src_hi - ax.src_lo),
                     static_cast<int>(ay.src_hi - ay.src_lo)};
  if (!from.Take(dst, src, sampled)) return 0;
  Job job;
  job.dst = GetPixelAddress(dst, static_cast<int>(ax.dst_lo), static_cast<int>(ay.dst_lo));
  job.src = from.At(0, 0);
  if (!job.dst) return 0;
  job.spitch = from.plane->pitch;
  job.dpitch = dst->pitch;
  job.rows = static_cast<int>(ay.dst_hi - ay.dst_lo);
  job.cols = static_cast<int>(ax.dst_hi - ax.dst_lo);
  job.step_x = ax.step;
  job.step_y = ay.step;
  job.frac_x = ax.frac;
  job.frac_y = ay.frac;
  job.last_col = static_cast<uint32_t>(ax.src_hi - ax.src_lo - 1);
  job.last_row = static_cast<uint32_t>(ay.src_hi - ay.src_lo - 1);
  job.keyed = Keyed(key);
  job.key = KeyForm(key, sb);
  if (fast) {
    const std::vector<ColumnTap> columns = ColumnTaps(job);
    ParallelMemoryRows(job.rows, static_cast<int64_t>(job.cols) * db * 4,
                       [&](int j) { Row44Unkeyed(job, columns.data(), j); });
  } else {
    ParallelMemoryRows(job.rows, static_cast<int64_t>(job.cols) * db * 4, [&](int j) { row(job, j); });
  }
  NoteWritten(dst, Area{static_cast<int>(ax.dst_lo), static_cast<int>(ay.dst_lo), job.cols, job.rows});
  return 1;
}
