#include "graphics/core/diff_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/core/image_io.h"
#include "graphics/core/page_changes.h"
#include "graphics/core/plane.h"

namespace {

constexpr size_t kDiffHeaderSize = 32;

int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int ApplyDiffImage(uint32_t slot, int x, int y, const uint8_t* data, size_t size, RECT* out) {
  PageChangeReport report;  // the runs written are reported at the end
  Plane* plane = GetPlane(slot);
  if (!data || !plane || x < 0 || y < 0) return 0;
  if (size < kDiffHeaderSize) return 0;
  RECT area{Le32(data + 16), Le32(data + 20), Le32(data + 24), Le32(data + 28)};
  if (out) *out = area;
  if (std::memcmp(data, "DIFF", 4) != 0) return 0;
  if (Le32(data + 12) != plane->depth || plane->depth < 8) return 0;
  if (RectIsEmpty(area)) return 0;
  if (static_cast<int64_t>(x) + area.left < 0 || static_cast<int64_t>(x) + area.right > plane->width ||
      static_cast<int64_t>(y) + area.top < 0 || static_cast<int64_t>(y) + area.bottom > plane->height)
    return 0;

  const int bpp = plane->depth / 8;
  // The runs' bounds, for the view page's change map.
  int64_t left = plane->width, top = plane->height, right = 0, bottom = 0;
  // A first pass checks the whole stream, so a bad record changes no pixel.
  for (int pass = 0; pass < 2; ++pass) {
    size_t pos = kDiffHeaderSize;
    int64_t cx = x, cy = y;
    for (;;) {
      if (pos >= size) return 0;
      uint8_t n = data[pos++];
      if (n != 0) {
        cx += n;
        continue;
      }
      if (pos >= size) return 0;
      uint8_t m = data[pos++];
      if (m == 1) break;
      if (m == 0) {
        ++cy;
        cx = x;
        continue;
      }
      const int count = m - 1;
      const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(bpp);
      if (size - pos < bytes) return 0;
      if (cy < 0 || cy >= plane->height || cx < 0 || cx + count > plane->width) return 0;
      if (pass == 1) {
        std::memcpy(GetPixelAddressUnchecked(plane, static_cast<int>(cx), static_cast<int>(cy)), data + pos, bytes);
        left = std::min(left, cx), top = std::min(top, cy);
        right = std::max(right, cx + count), bottom = std::max(bottom, cy + 1);
      }
      pos += bytes;
      cx += count;
    }
  }
  if (left < right) NotePageArea(plane, left, top, right, bottom);
  return 1;
}

int CopyDiffImage(uint32_t slot, int x, int y, VmAddr image, VmAddr out_rect) {
  if (!image) return 0;
  // The image must be a block the script allocated (or at least lie in script memory): the
  // stream is read only up to the end of that block.
  uint32_t size = ArenaBlockSize(image);
  if (size == 0) {
    // Not the start of a block: bound the stream by the committed arena.
    uint64_t limit = arena_detail::g_top.load(std::memory_order_relaxed);
    if (!VmValid(image, 1)) return 0;
    size = static_cast<uint32_t>(limit - image);
  }
  RECT area{};
  int result = ApplyDiffImage(slot, x, y, VmHost(image), size, out_rect ? &area : nullptr);
  if (out_rect && size >= 32 && GetPlaneToRead(slot) && x >= 0 && y >= 0) VmWrite(out_rect, &area, sizeof area);
  return result;
}

int LoadDiffImage(uint32_t slot, int x, int y, const char* path, RECT* out) {
  if (!path || !GetPlaneToRead(slot) || x < 0 || y < 0) return 0;
  GfxFile* file = GfxOpenFile(path);
  if (!file) return 0;
  ImageSource src;
  src.file = file;
  int64_t size = src.Size();
  if (size < 0 || size > 0x7FFFFFFF) {
    GfxCloseFile(file);
    return 0;
  }
  std::vector<uint8_t> data(static_cast<size_t>(size));
  bool ok = src.ReadExact(data.data(), data.size());
  GfxCloseFile(file);
  if (!ok) return 0;
  return ApplyDiffImage(slot, x, y, data.data(), data.size(), out);
}
