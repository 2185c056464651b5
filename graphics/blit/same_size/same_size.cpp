/*
 * Turns a same-size copy request into the pointers, row steps and size that the pixel kernels run
 * on. The rectangle is cut to the destination's clip, then to the source and mask, with each cut
 * carried over to the other planes. A source or mask that is also the destination is first copied
 * into the job's own buffers, so the job must outlive the kernels.
 */
#include "graphics/blit/same_size/same_size.h"

#include <algorithm>
#include <cstring>

namespace {

void CopyOut(const Plane* p, int64_t x, int64_t y, int w, int h, std::vector<uint8_t>* out, const uint8_t** top,
             int64_t* step) {
  const int bpp = p->depth / 8;
  const int64_t row = static_cast<int64_t>(w) * bpp;
  out->resize(static_cast<size_t>(row * h));
  for (int r = 0; r < h; ++r)
    std::memcpy(out->data() + r * row, GetPixelAddressUnchecked(p, static_cast<int>(x), static_cast<int>(y + r)),
                static_cast<size_t>(row));
  *top = out->data();
  *step = row;
}

}  // namespace

bool ClipSameSize(Plane* dst, int dx, int dy, const Plane* src, int sx, int sy, int w, int h, const Plane* mask,
                  SameSizeJob* job) {
  const RECT& k = dst->clip;
  const int64_t dl = std::max<int64_t>(dx, k.left), dt = std::max<int64_t>(dy, k.top);
  const int64_t dr = std::min<int64_t>(int64_t{dx} + w, k.right), db = std::min<int64_t>(int64_t{dy} + h, k.bottom);
  if (dl >= dr || dt >= db) return false;
  int64_t bw = src->width, bh = src->height;
  if (mask) {
    bw = std::min<int64_t>(bw, mask->width);
    bh = std::min<int64_t>(bh, mask->height);
  }
  // What the clip cuts from the destination's left or top moves the source start: dx = -5 against
  // a clip left of 0 starts at sx + 5.
  const int64_t s0l = int64_t{sx} + (dl - dx), s0t = int64_t{sy} + (dt - dy);
  const int64_t sl = std::max<int64_t>(s0l, 0), st = std::max<int64_t>(s0t, 0);
  const int64_t sr = std::min<int64_t>(s0l + (dr - dl), bw), sb = std::min<int64_t>(s0t + (db - dt), bh);
  if (sl >= sr || st >= sb) return false;
  // The source's own cut moves the destination in turn, so both stay aligned.
  const int64_t tx = dl + (sl - s0l), ty = dt + (st - s0t);
  job->w = static_cast<int>(sr - sl);
  job->h = static_cast<int>(sb - st);
  job->dst = GetPixelAddressUnchecked(dst, static_cast<int>(tx), static_cast<int>(ty));
  // With a positive pitch, the next row down lies one pitch lower in memory.
  job->dst_step = -int64_t{dst->pitch};
  job->src = GetPixelAddressUnchecked(src, static_cast<int>(sl), static_cast<int>(st));
  job->src_step = -int64_t{src->pitch};
  job->mask = mask ? GetPixelAddressUnchecked(mask, static_cast<int>(sl), static_cast<int>(st)) : nullptr;
  job->mask_step = mask ? -int64_t{mask->pitch} : 0;
  // Overlapping source and destination: read a copy, so every thread count gives one picture.
  if (src == dst) CopyOut(src, sl, st, job->w, job->h, &job->src_copy, &job->src, &job->src_step);
  if (mask && mask == dst) CopyOut(mask, sl, st, job->w, job->h, &job->mask_copy, &job->mask, &job->mask_step);
  return true;
}
