// Graphics builtins: slots become planes, script records are copied into host records before the
// engine sees them (a script can hand out any address, aligned or not), results pass through.
#include "script/builtins/builtins_graphics.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/blit/blit.h"
#include "graphics/blit/rotate_blit.h"
#include "graphics/core/diff_image.h"
#include "graphics/core/draw.h"
#include "graphics/core/font.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/page_changes.h"
#include "graphics/core/page.h"
#include "graphics/core/palette.h"
#include "graphics/core/plane.h"
#include "graphics/display/presenter.h"
#include "platform/encoding.h"
#include "script/builtins/builtins_args.h"
#include "script/builtins/printf_engine.h"
#include "script/vm/call_builtin.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"

using namespace builtin_args;

namespace {

Plane* SlotPlane(const int32_t* args, int i) { return GetPlane(static_cast<uint32_t>(args[i])); }

// An optional record argument: a null address gives a null host pointer (the engine's "whole
// plane" or "none"), a readable one a host copy. False for an address that cannot hold the record.
template <class T>
bool ReadOptional(VmAddr a, T* copy, const T** use) {
  *use = nullptr;
  if (!a) return true;
  if (!VmRead(a, copy, sizeof(T))) return false;
  *use = copy;
  return true;
}

// An optional string argument: null stays null; false for a string that leaves script memory.
bool StrOptional(VmAddr a, const char** out) {
  *out = a ? Str(a) : nullptr;
  return !a || *out;
}

// A slot-or-out argument: 1024 and above is the address of the int that receives the slot.
bool SlotOrOutValid(uint32_t slot_or_out) { return slot_or_out < kPlaneSlots || VmValid(slot_or_out, 4); }

// Entries a palette transfer of (slot, first, count) touches, as the engine counts them: the
// script palette for slot -1, else the plane's colour table (none above 8 bits).
uint32_t PaletteSpan(uint32_t slot, uint32_t first, int count) {
  if (first > 255 || count <= 0) return 0;
  int size = 256;
  if (slot != 0xFFFFFFFFu) {
    const Plane* plane = GetPlaneToRead(slot);
    if (!plane || plane->depth > 8) return 0;
    size = std::min(plane->color_count, plane->table_size);
  }
  if (static_cast<int>(first) >= size) return 0;
  return std::min(static_cast<uint32_t>(count), static_cast<uint32_t>(size) - first);
}

// Script palette transfers (pal_sets, pal_gets, gsetpal, ggetpal): the buffer must hold what the
// engine will touch.
template <class Call>
int32_t PaletteTransfer(uint32_t slot, const int32_t* args, int first_arg, Call call) {
  uint32_t first = static_cast<uint32_t>(args[first_arg]);
  int count = args[first_arg + 1];
  VmAddr buffer = ArgA(args, first_arg + 2);
  uint32_t n = PaletteSpan(slot, first, count);
  if (n > 0 && !VmValid(buffer, n * 4)) return Fault();
  return call(first, count, buffer);
}

uint32_t CallerFont() {
  const ScriptContext* caller = g_current_context;
  if (caller && caller->slot >= 0 && caller->slot < kScriptThreadCount) return g_thread_font[caller->slot];
  return 0;
}

constexpr int kFaceEntryBytes = 32;

// The text buffer of gtextf: 1024 bytes with the NUL.
constexpr uint32_t kTextfBytes = 1024;

}  // namespace

// Palettes and colours.

int32_t bi_pal_map(int32_t* args) {
  if (!args[0]) return BuildColorMap(g_color_map, nullptr);
  uint32_t palette[256];
  if (!VmRead(ArgA(args, 0), palette, sizeof palette)) return Fault();
  return BuildColorMap(g_color_map, palette);
}

int32_t bi_pal_load(int32_t* args) {
  return LoadPaletteFromPlane(static_cast<uint32_t>(args[0]), args[1], args[2], args[3]);
}

int32_t bi_pal_set(int32_t* args) {
  return SetPaletteColor(static_cast<uint32_t>(args[0]), static_cast<uint32_t>(args[1]));
}

int32_t bi_pal_get(int32_t* args) { return static_cast<int32_t>(GetPaletteColor(static_cast<uint32_t>(args[0]))); }

int32_t bi_pal_sets(int32_t* args) {
  return PaletteTransfer(0xFFFFFFFFu, args, 0,
                         [](uint32_t first, int count, VmAddr src) { return SetPaletteColors(first, count, src); });
}

int32_t bi_pal_gets(int32_t* args) {
  return PaletteTransfer(0xFFFFFFFFu, args, 0,
                         [](uint32_t first, int count, VmAddr dst) { return GetPaletteColors(first, count, dst); });
}

int32_t bi_pal_change(int32_t*) { return ChangePalette(); }

int32_t bi_getpixel(int32_t* args) {
  return static_cast<int32_t>(GetPlanePixel(GetPlaneToRead(static_cast<uint32_t>(args[0])), args[1], args[2]));
}

int32_t bi_rgbtohsv(int32_t* args) { return static_cast<int32_t>(RgbToHsv(static_cast<uint32_t>(args[0]))); }

int32_t bi_hsvtorgb(int32_t* args) { return static_cast<int32_t>(HsvToRgb(static_cast<uint32_t>(args[0]))); }

int32_t bi_ggetpal(int32_t* args) {
  uint32_t slot = static_cast<uint32_t>(args[0]);
  return PaletteTransfer(
      slot, args, 1, [slot](uint32_t first, int count, VmAddr dst) { return GetSlotPalette(slot, first, count, dst); });
}

int32_t bi_gsetpal(int32_t* args) {
  uint32_t slot = static_cast<uint32_t>(args[0]);
  return PaletteTransfer(
      slot, args, 1, [slot](uint32_t first, int count, VmAddr src) { return SetSlotPalette(slot, first, count, src); });
}

// Planes.

int32_t bi_gclip(int32_t* args) {
  PageChangeReport report;  // a clip is no pixel
  Plane* plane = SlotPlane(args, 0);
  if (!plane) return 0;  // refused before the rectangle is looked at
  RECT clip;
  const RECT* use;
  if (!ReadOptional(ArgA(args, 1), &clip, &use)) return Fault();
  return SetPlaneClip(plane, use);
}

int32_t bi_ginit(int32_t*) { return FreeAllPlanes(); }

int32_t bi_galloc(int32_t* args) {
  uint32_t slot = static_cast<uint32_t>(args[0]);
  if (!SlotOrOutValid(slot)) return Fault();
  return CreatePlane(slot, args[1], args[2], args[3]);
}

int32_t bi_gfree(int32_t* args) { return FreePlane(static_cast<uint32_t>(args[0])); }

int32_t bi_gload(int32_t* args) {
  uint32_t slot = static_cast<uint32_t>(args[0]);
  const char* path;
  if (!StrOptional(ArgA(args, 1), &path)) return Fault();
  if (path && !SlotOrOutValid(slot)) return Fault();
  return LoadPlane(slot, path);
}

int32_t bi_gsave(int32_t* args) {
  if (!args[0] || !GetPlaneToRead(static_cast<uint32_t>(args[1]))) return 0;
  const char* path;
  RECT area;
  const RECT* use;
  if (!StrOptional(ArgA(args, 0), &path) || !ReadOptional(ArgA(args, 2), &area, &use)) return Fault();
  return SavePlane(path, static_cast<uint32_t>(args[1]), use);
}

int32_t bi_gattach(int32_t* args) {
  return AttachPlane(static_cast<uint32_t>(args[0]), static_cast<uint32_t>(args[1]));
}

int32_t bi_gdetach(int32_t* args) { return DetachPlane(static_cast<uint32_t>(args[0])); }

int32_t bi_ginfo(int32_t* args) {
  VmAddr out = ArgA(args, 1);
  if (!out) return 1;
  if (!VmValid(out, sizeof(PlaneInfo))) return Fault();
  PlaneInfo info;
  GetPlaneInfo(static_cast<uint32_t>(args[0]), &info);
  VmWrite(out, &info, sizeof info);
  return 1;
}

// Copies and drawing.

int32_t bi_gcopy(int32_t* args) {
  RECT src_rect;
  BlitParam param;
  const RECT* rect_use;
  const BlitParam* param_use;
  if (!ReadOptional(ArgA(args, 4), &src_rect, &rect_use) || !ReadOptional(ArgA(args, 5), &param, &param_use))
    return Fault();
  return CopyPlane(args[0], args[1], args[2], args[3], rect_use, param_use);
}

namespace {

// gblit and gblita: (dst, dst_rect, src, src_rect, param, angle); the plane attached to the source
// slot is the mask.
template <class Blit>
int32_t RotatingBlit(const int32_t* args, Blit blit) {
  PageChangeReport report;  // the blit reports the area it turned the picture into
  RECT dst_rect, src_rect;
  BlitParam param;
  const RECT *dst_use, *src_use;
  const BlitParam* param_use;
  if (!ReadOptional(ArgA(args, 1), &dst_rect, &dst_use) || !ReadOptional(ArgA(args, 3), &src_rect, &src_use) ||
      !ReadOptional(ArgA(args, 4), &param, &param_use))
    return Fault();
  const uint32_t src_slot = static_cast<uint32_t>(args[2]);
  return blit(SlotPlane(args, 0), dst_use, GetPlane(src_slot), src_use, GetAttachedPlane(src_slot), param_use, args[5]);
}

}  // namespace

int32_t bi_gblit(int32_t* args) { return RotatingBlit(args, RotateBlit); }
int32_t bi_gblita(int32_t* args) { return RotatingBlit(args, RotateBlitSmooth); }

int32_t bi_gclear(int32_t* args) {
  if (!GetPlaneToRead(static_cast<uint32_t>(args[0]))) return 0;
  RECT area;
  const RECT* use;
  if (!ReadOptional(ArgA(args, 1), &area, &use)) return Fault();
  return ClearPlane(static_cast<uint32_t>(args[0]), use, static_cast<uint32_t>(args[2]));
}

int32_t bi_gfill(int32_t* args) {
  PageChangeReport report;  // BlendFillRect reports what it fills
  return BlendFillRect(SlotPlane(args, 0), args[1], args[2], args[3], args[4], static_cast<uint32_t>(args[5]));
}

int32_t bi_gline(int32_t* args) {
  PageChangeReport report;  // DrawLine reports the pixels it blends
  return DrawLine(SlotPlane(args, 0), args[1], args[2], args[3], args[4], static_cast<uint32_t>(args[5]));
}

int32_t bi_gpoly(int32_t* args) {
  PageChangeReport report;  // FillPolygon reports the runs it fills
  Plane* plane = SlotPlane(args, 0);
  VmAddr points = ArgA(args, 1);
  int count = args[2];
  if (plane && count >= 3) {
    uint64_t bytes = static_cast<uint64_t>(count) * sizeof(POINT);
    if (bytes > 0xFFFFFFFFu || !VmValid(points, static_cast<uint32_t>(bytes))) return Fault();
  }
  return FillPolygonScript(plane, points, count, static_cast<uint32_t>(args[3]));
}

namespace {

// A DIFF image is refused for an empty slot or a negative position before any record is read.
bool DiffTargetValid(const int32_t* args) {
  return GetPlaneToRead(static_cast<uint32_t>(args[0])) && args[1] >= 0 && args[2] >= 0;
}

}  // namespace

int32_t bi_dload(int32_t* args) {
  if (!args[3] || !DiffTargetValid(args)) return 0;
  const char* path;
  if (!StrOptional(ArgA(args, 3), &path)) return Fault();
  VmAddr out = ArgA(args, 4);
  if (!out) return LoadDiffImage(static_cast<uint32_t>(args[0]), args[1], args[2], path, nullptr);
  // The engine may leave the record alone: start from what the script holds there.
  RECT area;
  if (!VmRead(out, &area, sizeof area)) return Fault();
  int result = LoadDiffImage(static_cast<uint32_t>(args[0]), args[1], args[2], path, &area);
  VmWrite(out, &area, sizeof area);
  return result;
}

int32_t bi_dcopy(int32_t* args) {
  if (!args[3] || !DiffTargetValid(args)) return 0;
  VmAddr image = ArgA(args, 3);
  VmAddr out = ArgA(args, 4);
  if (!VmValid(image, 1) || (out && !VmValid(out, sizeof(RECT)))) return Fault();
  return CopyDiffImage(static_cast<uint32_t>(args[0]), args[1], args[2], image, out);
}

// Pages and the screen.

int32_t bi_setorg(int32_t* args) { return SetOrigin(args[0], args[1]); }

int32_t bi_vpage(int32_t* args) { return SetViewPage(static_cast<uint32_t>(args[0])); }

int32_t bi_apage(int32_t* args) { return SetActivePage(static_cast<uint32_t>(args[0])); }

int32_t bi_update(int32_t* args) {
  RECT area;
  const RECT* use;
  if (!ReadOptional(ArgA(args, 0), &area, &use)) return Fault();
  return UpdateScreen(use);
}

// Fonts and text.

int32_t bi_font_list(int32_t* args) {
  VmAddr names = ArgA(args, 0);
  int max = args[1];
  if (max <= 0) return 0;
  std::vector<std::string> faces = ListFixedPitchJapaneseFaces(kFaceEntryBytes - 1);
  if (faces.size() > static_cast<size_t>(max)) faces.resize(static_cast<size_t>(max));
  if (faces.empty()) return 0;
  // The whole span is checked first, so a bad buffer stores nothing.
  uint64_t span = static_cast<uint64_t>(faces.size() - 1) * kFaceEntryBytes + faces.back().size() + 1;
  if (span > 0xFFFFFFFFu || !VmValid(names, static_cast<uint32_t>(span))) return Fault();
  for (size_t i = 0; i < faces.size(); ++i)
    VmWrite(names + static_cast<VmAddr>(i) * kFaceEntryBytes, faces[i].c_str(),
            static_cast<uint32_t>(faces[i].size()) + 1);
  return static_cast<int32_t>(faces.size());
}

int32_t bi_font_set(int32_t* args) {
  if (static_cast<uint32_t>(args[0]) >= kFontSlots) return 0;
  FontDesc desc;
  const FontDesc* use;
  if (!ReadOptional(ArgA(args, 1), &desc, &use)) return Fault();
  return SetFontDesc(static_cast<uint32_t>(args[0]), use);
}

int32_t bi_font_get(int32_t* args) {
  VmAddr out = ArgA(args, 1);
  if (!out || static_cast<uint32_t>(args[0]) >= kFontSlots) return 0;
  if (!VmValid(out, sizeof(FontDesc))) return Fault();
  FontDesc desc;
  int result = GetFontDesc(static_cast<uint32_t>(args[0]), &desc);
  if (result) VmWrite(out, &desc, sizeof desc);
  return result;
}

int32_t bi_gtext(int32_t* args) {
  PageChangeReport report;  // DrawPlaneText reports what it draws
  Plane* plane = SlotPlane(args, 0);
  uint32_t font = CallerFont();
  if (!plane || font >= kFontSlots) return 0;  // refused before the text is looked at
  const char* text;
  if (!StrOptional(ArgA(args, 4), &text)) return Fault();
  return DrawPlaneText(plane, args[1], args[2], text, font, static_cast<uint32_t>(args[3]));
}

int32_t bi_gtextf(int32_t* args) {
  const char* format;
  if (!StrOptional(ArgA(args, 4), &format)) return Fault();
  if (!format) return 0;
  // The argument words follow the format on the script's stack (address 0 reads as a bad one).
  ScriptArgs words{BuiltinArgAddress(args, 5)};
  std::string text;
  // One byte past the buffer shows a cut; the cut keeps whole characters and room for the NUL.
  FormatScriptText(&text, kTextfBytes, format, &words);
  if (words.bad_address) return Fault();
  CutSjisText(&text, kTextfBytes - 1);
  PageChangeReport report;  // DrawPlaneText reports what it draws
  return DrawPlaneText(SlotPlane(args, 0), args[1], args[2], text.c_str(), CallerFont(),
                       static_cast<uint32_t>(args[3]));
}

// Dirty rectangles.

int32_t bi_drt_init(int32_t*) { return ClearDirtyRects(); }

int32_t bi_drt_set(int32_t* args) {
  RECT r;
  const RECT* use;
  if (!ReadOptional(ArgA(args, 0), &r, &use)) return Fault();
  return AddDirtyRect(use);
}

int32_t bi_drt_copy(int32_t* args) {
  PageChangeReport report;  // CopyDirtyRects reports what it copies
  Plane* dst = SlotPlane(args, 0);
  const Plane* src = GetPlaneToRead(static_cast<uint32_t>(args[3]));
  // An empty table or a missing plane settles the call before the area is looked at.
  if (g_dirty_rect_count == 0) return 1;
  if (!dst || !src) return 0;
  RECT area;
  const RECT* use;
  if (!ReadOptional(ArgA(args, 4), &area, &use)) return Fault();
  // The copy writes only inside the table's rectangles, and empties the table.
  const std::vector<RECT> written(g_dirty_rects, g_dirty_rects + g_dirty_rect_count);
  const int32_t result = CopyDirtyRects(dst, args[1], args[2], src, use);
  NotePageChanges(dst, written.data(), static_cast<int>(written.size()));
  return result;
}
