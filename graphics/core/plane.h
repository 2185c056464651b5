// Planes (virtual screens) and the 1024-slot plane table.
//
// A plane's header, colour table and pixels live in the script address space, so a script can
// reach them through the addresses ginfo hands out. The geometry kernels rely on is kept in the
// host record as well: a script that scribbles over the header in script memory cannot make a
// kernel read or write outside the pixels.
//
// Pixel layout: rows bottom-up; row y (0 = top) starts at bits + (height - 1 - y) * pitch; pixel x
// at byte x * depth / 8. 1 bit: bit 7 - x % 8; 4 bits: even x high nibble; 16 bits X1R5G5B5;
// 24 bits B, G, R; 32 bits B, G, R, A.
#pragma once

#include <cstdint>

#include "graphics/core/gfx_types.h"
#include "platform/arena.h"

struct Plane {
  BITMAPINFOHEADER* info;  // header, followed by the colour table (script memory)
  uint8_t* bits;           // pixels (script memory)
  VmAddr info_addr;
  VmAddr bits_addr;
  int32_t pitch;
  RECT clip;
  char file[260];
  // Trusted copies of the header's geometry.
  int32_t width;
  int32_t height;
  int32_t depth;
  int32_t color_count;  // colour count of the header (entries the palette functions may touch)
  int32_t table_size;   // entries actually allocated: 2^depth for depths 1, 4 and 8, else 0
  // The script was given the address of its pixels (ginfo): it may write them without the
  // engine seeing where.
  bool exposed;
};

struct PlaneSlot {
  Plane* plane;
  PlaneSlot* attached;
};

constexpr int kPlaneSlots = 1024;
extern PlaneSlot g_plane_table[kPlaneSlots];

// The record ginfo fills for scripts: six 32-bit words.
struct PlaneInfo {
  int32_t width;
  int32_t height;
  int32_t depth;
  uint32_t top_row;      // script address of the top row (0 when empty)
  int32_t row_step;      // -pitch
  uint32_t color_table;  // script address of the colour table
};
static_assert(sizeof(PlaneInfo) == 24);

// Accessors.
int GetPlaneWidth(const Plane* plane);
int GetPlaneHeight(const Plane* plane);
int GetPlaneDepth(const Plane* plane);
int GetPlaneColorCount(const Plane* plane);
uint8_t* GetPixelAddress(const Plane* plane, int x, int y);
inline uint8_t* GetPixelAddressUnchecked(const Plane* plane, int x, int y) {
  return plane->bits + static_cast<int64_t>(plane->height - 1 - y) * plane->pitch +
         (static_cast<int64_t>(x) * plane->depth >> 3);
}
inline uint8_t* GetRowAddress(const Plane* plane, int y) {
  return plane->bits + static_cast<int64_t>(plane->height - 1 - y) * plane->pitch;
}
inline RGBQUAD* GetPlaneColorTable(const Plane* plane) { return reinterpret_cast<RGBQUAD*>(plane->info + 1); }
// Colour count of a header: 12-byte core headers by bit count; 40-byte headers biClrUsed (low 16
// bits) when non-zero, else by bit count.
int GetColorTableSize(const BITMAPINFOHEADER* header);
int GetColorTableBytes(const BITMAPINFOHEADER* header);

// Slot table. A look-up of the view page may be followed by a write anywhere on it: the next
// update converts the whole page, unless the caller reports what it writes (page_changes.h).
Plane* GetPlane(uint32_t slot);
Plane* GetAttachedPlane(uint32_t slot);
// The plane of a slot for a caller that only reads it: the view page's changes stay known.
const Plane* GetPlaneToRead(uint32_t slot);
int FindFreePlaneSlot();

// Constructor and destructor. NewPlane refuses bad depths, sizes of 0 or below and sizes beyond
// the address space; new pixels are zero; palettised planes carry a full 2^depth colour table.
Plane* NewPlane(int width, int height, int depth);
// The same for image readers that write every row: the pixels are left as they are, except the
// bytes past each row's last whole byte of pixels (padding, a partly used last byte), which are zero.
Plane* NewPlaneUncleared(int width, int height, int depth);
int DeletePlane(Plane* plane);

int CreatePlane(uint32_t slot_or_out, int width, int height, int depth);  // galloc
int LoadPlane(uint32_t slot_or_out, const char* path);                    // gload
int SavePlane(const char* path, uint32_t slot, const RECT* rect);         // gsave
int FreePlane(uint32_t slot);                                             // gfree
int FreeAllPlanes();                                                      // ginit
int AttachPlane(uint32_t slot, uint32_t mask_slot);                       // gattach
int DetachPlane(uint32_t slot);                                           // gdetach
int SetPlaneClip(Plane* plane, const RECT* rect);                         // gclip
uint32_t GetPlanePixel(const Plane* plane, int x, int y);                 // getpixel
int GetPlaneInfo(uint32_t slot, PlaneInfo* out);                          // ginfo (out may be null)
int ShowError(const char* text);

// Replaces the plane a slot holds (null empties it) under the page lock when the slot is shown.
void ReplaceSlotPlane(uint32_t slot, Plane* plane);
