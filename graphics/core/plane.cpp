/*
 * Creates, loads, saves, attaches and frees planes, and keeps the slot table that owns them.
 * MakePlane takes two arena blocks for a plane, one for the header with its colour table and one
 * for the pixels, and DeletePlane gives both back. CreatePlane and LoadPlane empty the slot, build
 * the new plane and then install it through ReplaceSlotPlane, which swaps the pointer under
 * g_page_lock and deletes the old plane. Look-ups that may lead to writes on the view page mark
 * its changes as unknown, unless the caller reports them.
 */
#include "graphics/core/plane.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "graphics/core/image_file.h"
#include "graphics/core/page.h"
#include "graphics/core/page_changes.h"
#include "platform/arena.h"
#include "core/report_error.h"

PlaneSlot g_plane_table[kPlaneSlots];
uint64_t g_image_max_pixels = kImageDefaultMaxPixels;

// Checks a picture's size before anything is allocated for it. The 31-bit limits come first so
// that width * height cannot overflow 64 bits. A g_image_max_pixels of 0 turns the pixel limit
// off, and a depth of 0 or less is counted as 32.
bool ImageSizeAllowed(uint64_t width, uint64_t height, int depth) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  if (g_image_max_pixels && width * height > g_image_max_pixels) return false;
  // Rows are rounded up to whole 32-bit words, as in MakePlane: 10 pixels at depth 24 are 240
  // bits, so 8 words or 32 bytes.
  const uint64_t pitch = (width * static_cast<uint64_t>(depth > 0 ? depth : 32) + 31) / 32 * 4;
  const uint64_t space = kArenaLimit - kArenaFirstAddress;
  const uint64_t live = ArenaLiveBytes();
  // The comparison before the subtraction keeps the unsigned difference from wrapping when the
  // live bytes exceed the space.
  return pitch * height <= (live < space ? space - live : 0);
}

namespace {

// "CreatePlane : 仮想画面の作成に失敗しました。"
const char kCreatePlaneFailed[] =
    "CreatePlane : \x89\xBC\x91z\x89\xE6\x96\xCA\x82\xCC\x8D\xEC\x90\xAC\x82\xC9\x8E\xB8\x94s\x82\xB5"
    "\x82\xDC\x82\xB5\x82\xBD\x81"
    "B";
// "LoadPlane : 画像ファイルの読み込みに失敗しました。\nFile : %s"
const char kLoadPlaneFailed[] =
    "LoadPlane : \x89\xE6\x91\x9C\x83t\x83@\x83"
    "C\x83\x8B\x82\xCC\x93\xC7\x82\xDD\x8D\x9E\x82\xDD"
    "\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B\nFile : %s";
// "SavePlane : 画像ファイルの書き込みに失敗しました。\nFile : %s"
const char kSavePlaneFailed[] =
    "SavePlane : \x89\xE6\x91\x9C\x83t\x83@\x83"
    "C\x83\x8B\x82\xCC\x8F\x91\x82\xAB\x8D\x9E\x82\xDD"
    "\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B\nFile : %s";

bool IsValidDepth(int depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Depths above 8 have no table, so nothing is written for them.
void FillDefaultColorTable(RGBQUAD* table, int depth) {
  if (depth == 1) {
    table[0] = RGBQUAD{0, 0, 0, 0};
    table[1] = RGBQUAD{255, 255, 255, 0};
  } else if (depth == 4) {
    // Two-bit level per channel: high bit = bit 3 of i, low bit = the channel's own bit.
    static const uint8_t kLevel[4] = {0, 85, 170, 255};
    // For i = 12 (binary 1100) hi is 1 and only red has its own bit set, which gives red 255,
    // green 170 and blue 170.
    for (int i = 0; i < 16; ++i) {
      int hi = (i >> 3) & 1;
      table[i].rgbRed = kLevel[hi << 1 | ((i >> 2) & 1)];
      table[i].rgbGreen = kLevel[hi << 1 | ((i >> 1) & 1)];
      table[i].rgbBlue = kLevel[hi << 1 | (i & 1)];
      table[i].rgbReserved = 0;
    }
  } else if (depth == 8) {
    // The index splits into 3 bits of red, 3 of green and 2 of blue: i = 100 has red 3, green 1
    // and blue 0, which gives 109, 36 and 0.
    for (int i = 0; i < 256; ++i) {
      table[i].rgbRed = static_cast<uint8_t>(((i >> 5) & 7) * 255 / 7);
      table[i].rgbGreen = static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7);
      table[i].rgbBlue = static_cast<uint8_t>((i & 3) * 85);
      table[i].rgbReserved = 0;
    }
  }
}

// Takes a slot-or-out argument: a slot below 1024 is returned as is; otherwise a free slot is
// written to the out address (-1 when none is free). Returns -1 when nothing can be filled.
int ResolveSlotOrOut(uint32_t slot_or_out) {
  // Script addresses below 1024 can therefore not serve as out addresses.
  if (slot_or_out < kPlaneSlots) return static_cast<int>(slot_or_out);
  int slot = FindFreePlaneSlot();
  // The number is stored before any plane exists, and the slot is not reserved by it: it counts as
  // free until a plane is put in.
  if (!VmStore32(slot_or_out, static_cast<uint32_t>(slot))) return -1;
  return slot;
}

// Compares the last four characters, ignoring ASCII case in the path only, so suffix must be four
// lower-case characters. A name ending in ".jpeg" does not match ".jpg".
bool SuffixIs(const char* path, const char* suffix) {
  size_t n = std::strlen(path);
  if (n < 4) return false;
  for (int i = 0; i < 4; ++i) {
    char c = path[n - 4 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

int GetPlaneWidth(const Plane* plane) { return plane ? plane->width : 0; }
int GetPlaneHeight(const Plane* plane) { return plane ? plane->height : 0; }
int GetPlaneDepth(const Plane* plane) { return plane ? plane->depth : 0; }
int GetPlaneColorCount(const Plane* plane) { return plane ? plane->color_count : 0; }

uint8_t* GetPixelAddress(const Plane* plane, int x, int y) {
  if (!plane) return nullptr;
  // As unsigned values negative coordinates become huge (-1 is 4294967295), so one comparison
  // covers both ends of the range.
  if (static_cast<uint32_t>(x) >= static_cast<uint32_t>(plane->width) ||
      static_cast<uint32_t>(y) >= static_cast<uint32_t>(plane->height))
    return nullptr;
  return GetPixelAddressUnchecked(plane, x, y);
}

int GetColorTableSize(const BITMAPINFOHEADER* header) {
  if (!header) return 0;
  // The 12-byte header has 16-bit width and height fields, which puts its bit count at offset 10
  // and not where BITMAPINFOHEADER has it.
  if (header->biSize == 12) {
    uint16_t bits;
    std::memcpy(&bits, reinterpret_cast<const uint8_t*>(header) + 10, 2);
    return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
  }
  // Only the low 16 bits count, so the result is at most 65535.
  if (header->biClrUsed != 0) return static_cast<int>(header->biClrUsed & 0xFFFF);
  int bits = header->biBitCount;
  return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
}

// Entries after a 12-byte header take 3 bytes and the others 4, so 256 colours need 768 or 1024
// bytes.
int GetColorTableBytes(const BITMAPINFOHEADER* header) {
  if (!header) return 0;
  return GetColorTableSize(header) * (header->biSize == 12 ? 3 : 4);
}

// A look-up of the view page's slot may be followed by a write anywhere on it, unless the caller
// reports what it writes.
Plane* GetPlane(uint32_t slot) {
  if (slot >= kPlaneSlots) return nullptr;
  if (static_cast<int>(slot) == g_view_page && !ReportingPageChanges()) NoteViewPageUnknown();
  return g_plane_table[slot].plane;
}

Plane* GetAttachedPlane(uint32_t slot) {
  if (slot >= kPlaneSlots) return nullptr;
  PlaneSlot* attached = g_plane_table[slot].attached;
  if (!attached) return nullptr;
  // The attached pointer points into g_plane_table, so the subtraction gives the mask's slot
  // number.
  if (attached - g_plane_table == g_view_page && !ReportingPageChanges()) NoteViewPageUnknown();
  return attached->plane;
}

const Plane* GetPlaneToRead(uint32_t slot) { return slot < kPlaneSlots ? g_plane_table[slot].plane : nullptr; }

int FindFreePlaneSlot() {
  // The search runs from slot 1023 down, so low slots are handed out last.
  for (int i = kPlaneSlots - 1; i >= 0; --i)
    if (!g_plane_table[i].plane) return i;
  return -1;
}

namespace {

// Builds a complete plane that the caller then owns, or returns null with every block taken so far
// given back.
Plane* MakePlane(int width, int height, int depth, bool clear) {
  if (!IsValidDepth(depth) || width <= 0 || height <= 0) return nullptr;
  // The sum is done in 64 bits, since width * depth can pass 31 bits; the limit below then makes
  // the pitch fit its int32_t field.
  int64_t pitch = (static_cast<int64_t>(width) * depth + 31) / 32 * 4;
  if (pitch > 0x7FFFFFFF) return nullptr;
  int64_t image = pitch * height;
  if (image >= static_cast<int64_t>(kArenaLimit)) return nullptr;
  int table = depth <= 8 ? 1 << depth : 0;

  // The parentheses zero the whole record, so exposed starts false and file starts empty.
  Plane* plane = new (std::nothrow) Plane();
  if (!plane) return nullptr;
  // The table follows the header directly, where GetPlaneColorTable looks for it: at depth 8 the
  // block is 40 + 1024 bytes.
  plane->info_addr = ArenaAlloc(static_cast<uint32_t>(sizeof(BITMAPINFOHEADER) + 4 * table));
  if (!plane->info_addr) {
    delete plane;
    return nullptr;
  }
  plane->bits_addr = clear ? ArenaAlloc(static_cast<uint32_t>(image)) : ArenaAllocRaw(static_cast<uint32_t>(image));
  if (!plane->bits_addr) {
    ArenaFree(plane->info_addr);
    delete plane;
    return nullptr;
  }
  plane->info = reinterpret_cast<BITMAPINFOHEADER*>(VmHost(plane->info_addr));
  plane->bits = VmHost(plane->bits_addr);
  BITMAPINFOHEADER* h = plane->info;
  h->biSize = 40;
  h->biWidth = width;
  h->biHeight = height;
  h->biPlanes = 1;
  h->biBitCount = static_cast<uint16_t>(depth);
  h->biCompression = kBiRgb;
  h->biSizeImage = static_cast<uint32_t>(image);
  h->biClrUsed = h->biClrImportant = static_cast<uint32_t>(table);
  FillDefaultColorTable(GetPlaneColorTable(plane), depth);
  plane->pitch = static_cast<int32_t>(pitch);
  plane->clip = RECT{0, 0, width, height};
  plane->width = width;
  plane->height = height;
  plane->depth = depth;
  plane->color_count = table;
  plane->table_size = table;
  if (!clear) {
    // Only the bytes a reader may leave alone: the row padding and a partly used last byte.
    const int64_t whole = static_cast<int64_t>(width) * depth / 8;
    // A width of 5 at depth 4 gives whole = 2 and a pitch of 4, so bytes 2 and 3 of each row are
    // zeroed; byte 2 is the one that holds the fifth pixel.
    for (int y = 0; y < height; ++y)
      std::memset(plane->bits + static_cast<int64_t>(y) * pitch + whole, 0, static_cast<size_t>(pitch - whole));
  }
  return plane;
}

}  // namespace

Plane* NewPlane(int width, int height, int depth) { return MakePlane(width, height, depth, true); }
Plane* NewPlaneUncleared(int width, int height, int depth) { return MakePlane(width, height, depth, false); }

// Does not touch the slot table, so a plane held by a slot must be taken out first, as
// ReplaceSlotPlane does. The record goes last because it holds the addresses of both blocks.
int DeletePlane(Plane* plane) {
  if (!plane) return 0;
  NotePlaneDeleted(plane);
  ArenaFree(plane->bits_addr);
  ArenaFree(plane->info_addr);
  delete plane;
  return 1;
}

// The slot takes over ownership of the plane. Passing the plane the slot already holds would
// delete it while the slot still points to it. With a slot out of range nothing happens and the
// plane stays with the caller.
void ReplaceSlotPlane(uint32_t slot, Plane* plane) {
  if (slot >= kPlaneSlots) return;
  Plane* old;
  {
    // The lock covers only the swap; the old plane is deleted after it, once the slot no longer
    // leads to it.
    std::lock_guard<std::recursive_mutex> lock(g_page_lock);
    old = g_plane_table[slot].plane;
    g_plane_table[slot].plane = plane;
  }
  if (static_cast<int>(slot) == g_view_page) NoteViewPageUnknown();
  DeletePlane(old);
}

// Returns 0 so that callers can report and fail in one return statement.
int ShowError(const char* text) {
  // The text may carry a file name: never let it act as a format.
  ReportError(1, "%s", text);
  return 0;
}

int CreatePlane(uint32_t slot_or_out, int width, int height, int depth) {
  int slot = ResolveSlotOrOut(slot_or_out);
  if (slot < 0) return 0;
  // Emptying the slot first frees the old pixels, so the arena need not hold both pictures at
  // once. The price is that a failed creation leaves the slot empty.
  ReplaceSlotPlane(static_cast<uint32_t>(slot), nullptr);
  Plane* plane = NewPlane(width, height, depth);
  ReplaceSlotPlane(static_cast<uint32_t>(slot), plane);
  if (!plane) return ShowError(kCreatePlaneFailed);
  return 1;
}

int LoadPlane(uint32_t slot_or_out, const char* path) {
  // Tested before the slot is resolved, so a null path changes neither the slot nor the out
  // address.
  if (!path) return 0;
  int slot = ResolveSlotOrOut(slot_or_out);
  if (slot < 0) return 0;
  ReplaceSlotPlane(static_cast<uint32_t>(slot), nullptr);
  Plane* plane;
  // The name alone picks the reader, not the file's contents; any other ending is read as BMP.
  if (SuffixIs(path, ".png")) plane = ReadPng(path);
  else if (SuffixIs(path, ".jpg")) plane = ReadJpeg(path);
  else plane = ReadBmp(path);
  ReplaceSlotPlane(static_cast<uint32_t>(slot), plane);
  if (!plane) {
    char text[1024];
    // A long path is cut to fit the buffer, and the text stays terminated.
    std::snprintf(text, sizeof text, kLoadPlaneFailed, path);
    return ShowError(text);
  }
  return 1;
}

int SavePlane(const char* path, uint32_t slot, const RECT* rect) {
  // Saving only reads, so this look-up does not mark the view page as changed.
  const Plane* plane = GetPlaneToRead(slot);
  if (!path || !plane) return 0;
  int ok;
  if (SuffixIs(path, ".png")) ok = WritePng(path, plane, rect);
  else if (SuffixIs(path, ".jpg")) ok = WriteJpeg(path, plane, rect, 100);
  else ok = WriteBmp(path, plane, rect);
  if (!ok) {
    char text[1024];
    std::snprintf(text, sizeof text, kSavePlaneFailed, path);
    return ShowError(text);
  }
  return 1;
}

int FreePlane(uint32_t slot) {
  if (slot >= kPlaneSlots) return 0;
  // The planes of the active page and the view page stay, yet the call still returns 1 and drops
  // the slot's attachment. Other slots attached to this one keep their link.
  if (g_plane_table[slot].plane && static_cast<int>(slot) != g_active_page && static_cast<int>(slot) != g_view_page)
    ReplaceSlotPlane(slot, nullptr);
  g_plane_table[slot].attached = nullptr;
  return 1;
}

int FreeAllPlanes() {
  for (uint32_t i = 0; i < kPlaneSlots; ++i) FreePlane(i);
  return 1;
}

int AttachPlane(uint32_t slot, uint32_t mask_slot) {
  if (slot >= kPlaneSlots || mask_slot >= kPlaneSlots) return 0;
  // The link goes to the slot, not to its plane, so a picture loaded into the mask slot later is
  // picked up by GetAttachedPlane, and an emptied mask slot gives null.
  g_plane_table[slot].attached = &g_plane_table[mask_slot];
  return 1;
}

int DetachPlane(uint32_t slot) {
  if (slot >= kPlaneSlots) return 0;
  g_plane_table[slot].attached = nullptr;
  return 1;
}

int SetPlaneClip(Plane* plane, const RECT* rect) {
  if (!plane) return 0;
  if (!rect) {
    plane->clip = RECT{0, 0, plane->width, plane->height};
    return 1;
  }
  RECT r = *rect;
  // Corners may come in either order; they are sorted before clamping, which relies on left and
  // top being the smaller ones.
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  // Each edge is clamped on one side only. A rectangle wholly to the right, 700 to 800 on a width
  // of 640, ends as left 700 and right 640, so an empty clip can have right below left.
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > plane->width) r.right = plane->width;
  if (r.bottom > plane->height) r.bottom = plane->height;
  plane->clip = r;
  return 1;
}

uint32_t GetPlanePixel(const Plane* plane, int x, int y) {
  // A null plane or a point outside gives 0, which a caller cannot tell from a black pixel.
  const uint8_t* p = GetPixelAddress(plane, x, y);
  if (!p) return 0;
  auto entry = [plane](int index) -> uint32_t {
    if (index >= plane->table_size) return 0;
    const RGBQUAD& q = GetPlaneColorTable(plane)[index];
    return static_cast<uint32_t>(q.rgbRed) << 16 | q.rgbGreen << 8 | q.rgbBlue;
  };
  switch (plane->depth) {
    case 1: return entry((*p >> (7 - (x & 7))) & 1);
    case 4: return entry((x & 1) ? (*p & 15) : (*p >> 4));
    case 8: return entry(*p);
    case 16: {
      uint32_t w = p[0] | p[1] << 8;
      uint32_t r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
      // Repeating the top bits in the low ones stretches 5 bits to the full range: 31 becomes 255
      // and 16 becomes 132.
      return ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
    }
    default: return static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
  }
}

int GetPlaneInfo(uint32_t slot, PlaneInfo* out) {
  // Returns 1 in every case; an empty or invalid slot shows only as a record of zeros.
  if (!out) return 1;
  Plane* plane = GetPlane(slot);
  *out = PlaneInfo{};
  if (!plane) return 1;
  plane->exposed = true;  // the script may write its pixels from now on
  out->width = plane->width;
  out->height = plane->height;
  out->depth = plane->depth;
  // Rows are stored bottom-up, so the top row is the last in memory: with a height of 480 and a
  // pitch of 1920 it starts 919680 bytes in, and the negative row_step leads down the picture.
  out->top_row = plane->bits_addr + static_cast<uint32_t>((plane->height - 1) * plane->pitch);
  out->row_step = -plane->pitch;
  out->color_table = plane->info_addr + static_cast<uint32_t>(sizeof(BITMAPINFOHEADER));
  return 1;
}
