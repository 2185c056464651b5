// The blitter classes: stateless row routines over rectangles of 32, 24, 565 and 555 pixels,
// chosen once at start-up by the processor's MMX support. CDxBltMMX works in 8-bit precision with
// the weight a + (a >> 7); CDxBltASM is the general-register fallback with its own weights.
#pragma once

#include <cstdint>

// Argument lists of the row families (pitches are signed byte distances between rows).
#define DXBLT_KEYBLEND_ARGS                                                                                       \
  int alpha, int w, int h, uint8_t *dst, int dst_pitch, const uint8_t *src1, int src1_pitch, const uint8_t *src2, \
      int src2_pitch, uint32_t key
// The mask comes first and has its own pitch, since its rows are one byte per pixel. src1 is the
// background that low mask values keep, src2 the image that high values bring in.
#define DXBLT_MASKBLEND_ARGS                                                                                           \
  const uint8_t *mask, int mask_pitch, int w, int h, uint8_t *dst, int dst_pitch, const uint8_t *src1, int src1_pitch, \
      const uint8_t *src2, int src2_pitch
// One source and a constant replace the two sources; colour has blue in its lowest byte, then
// green and red.
#define DXBLT_MASKCOLORBLEND_ARGS                                                                                    \
  const uint8_t *mask, int mask_pitch, int w, int h, uint8_t *dst, int dst_pitch, const uint8_t *src, int src_pitch, \
      uint32_t colour
// The same as the keyed blend list without the final key.
#define DXBLT_ALPHABLEND_ARGS                                                                                     \
  int alpha, int w, int h, uint8_t *dst, int dst_pitch, const uint8_t *src1, int src1_pitch, const uint8_t *src2, \
      int src2_pitch
#define DXBLT_ALPHACOLORBLEND_ARGS \
  int alpha, int w, int h, uint8_t *dst, int dst_pitch, const uint8_t *src, int src_pitch, uint32_t colour
// The key leads here but comes last in the blend and tone lists, and it is a plain integer like w
// and h, so a call with the order mixed up still compiles.
#define DXBLT_KEYCOPY_ARGS uint32_t key, int w, int h, uint8_t *dst, int dst_pitch, const uint8_t *src, int src_pitch
// The two pitches are separate because source and destination may differ in pixel size.
#define DXBLT_CONVERT_ARGS int w, int h, uint8_t *dst, int dst_pitch, const uint8_t *src, int src_pitch
// Only the low byte of amount is used, where 255 means fully grey.
#define DXBLT_DESATKEY_ARGS \
  int amount, int w, int h, uint8_t *dst, int dst_pitch, const uint8_t *src, int src_pitch, uint32_t key
#define DXBLT_DESAT_ARGS int amount, int w, int h, uint8_t *dst, int dst_pitch, const uint8_t *src, int src_pitch
// Both colour and key are uint32_t: the first is always 8 bits per channel, the second is in the
// pixel format of the surface.
#define DXBLT_LUMAKEY_ARGS \
  uint32_t colour, int w, int h, uint8_t *dst, int dst_pitch, const uint8_t *src, int src_pitch, uint32_t key
#define DXBLT_LUMA_ARGS uint32_t colour, int w, int h, uint8_t *dst, int dst_pitch, const uint8_t *src, int src_pitch

// X(name, args) for every slot in slot order, one a line (clang-format would run them together).
// clang-format off
#define DXBLT_SLOTS(X) \
  X(KeyBlend32, DXBLT_KEYBLEND_ARGS) \
  X(MaskBlend32, DXBLT_MASKBLEND_ARGS) \
  X(MaskColorBlend32, DXBLT_MASKCOLORBLEND_ARGS) \
  X(AlphaBlend32, DXBLT_ALPHABLEND_ARGS) \
  X(AlphaColorBlend32, DXBLT_ALPHACOLORBLEND_ARGS) \
  X(KeyBlend24, DXBLT_KEYBLEND_ARGS) \
  X(MaskBlend24, DXBLT_MASKBLEND_ARGS) \
  X(MaskColorBlend24, DXBLT_MASKCOLORBLEND_ARGS) \
  X(AlphaBlend24, DXBLT_ALPHABLEND_ARGS) \
  X(AlphaColorBlend24, DXBLT_ALPHACOLORBLEND_ARGS) \
  X(KeyBlend565, DXBLT_KEYBLEND_ARGS) \
  X(MaskBlend565, DXBLT_MASKBLEND_ARGS) \
  X(MaskColorBlend565, DXBLT_MASKCOLORBLEND_ARGS) \
  X(AlphaBlend565, DXBLT_ALPHABLEND_ARGS) \
  X(AlphaColorBlend565, DXBLT_ALPHACOLORBLEND_ARGS) \
  X(KeyBlend555, DXBLT_KEYBLEND_ARGS) \
  X(MaskBlend555, DXBLT_MASKBLEND_ARGS) \
  X(MaskColorBlend555, DXBLT_MASKCOLORBLEND_ARGS) \
  X(AlphaBlend555, DXBLT_ALPHABLEND_ARGS) \
  X(AlphaColorBlend555, DXBLT_ALPHACOLORBLEND_ARGS) \
  X(KeyCopy32, DXBLT_KEYCOPY_ARGS) \
  X(KeyCopy24, DXBLT_KEYCOPY_ARGS) \
  X(KeyCopy565, DXBLT_KEYCOPY_ARGS) \
  X(KeyCopy555, DXBLT_KEYCOPY_ARGS) \
  X(Convert555To555, DXBLT_CONVERT_ARGS) \
  X(Convert555To565, DXBLT_CONVERT_ARGS) \
  X(Convert555To24, DXBLT_CONVERT_ARGS) \
  X(Convert555To32, DXBLT_CONVERT_ARGS) \
  X(Convert565To555, DXBLT_CONVERT_ARGS) \
  X(Convert565To565, DXBLT_CONVERT_ARGS) \
  X(Convert565To24, DXBLT_CONVERT_ARGS) \
  X(Convert565To32, DXBLT_CONVERT_ARGS) \
  X(Convert24To555, DXBLT_CONVERT_ARGS) \
  X(Convert24To565, DXBLT_CONVERT_ARGS) \
  X(Convert24To24, DXBLT_CONVERT_ARGS) \
  X(Convert24To32, DXBLT_CONVERT_ARGS) \
  X(Convert32To555, DXBLT_CONVERT_ARGS) \
  X(Convert32To565, DXBLT_CONVERT_ARGS) \
  X(Convert32To24, DXBLT_CONVERT_ARGS) \
  X(Convert32To32, DXBLT_CONVERT_ARGS) \
  X(DesaturateKey32, DXBLT_DESATKEY_ARGS) \
  X(Desaturate32, DXBLT_DESAT_ARGS) \
  X(DesaturateKey24, DXBLT_DESATKEY_ARGS) \
  X(Desaturate24, DXBLT_DESAT_ARGS) \
  X(DesaturateKey565, DXBLT_DESATKEY_ARGS) \
  X(Desaturate565, DXBLT_DESAT_ARGS) \
  X(DesaturateKey555, DXBLT_DESATKEY_ARGS) \
  X(Desaturate555, DXBLT_DESAT_ARGS) \
  X(LumaTintKey32, DXBLT_LUMAKEY_ARGS) \
  X(LumaTint32, DXBLT_LUMA_ARGS) \
  X(LumaTintKey24, DXBLT_LUMAKEY_ARGS) \
  X(LumaTint24, DXBLT_LUMA_ARGS) \
  X(LumaTintKey565, DXBLT_LUMAKEY_ARGS) \
  X(LumaTint565, DXBLT_LUMA_ARGS) \
  X(LumaTintKey555, DXBLT_LUMAKEY_ARGS) \
  X(LumaTint555, DXBLT_LUMA_ARGS)
// clang-format on

class CDxBltMMX {
 public:
  // Needed because CDxBlt0 deletes a CDxBltASM through a pointer to this class.
  virtual ~CDxBltMMX() = default;
// Both classes are declared from the one slot list, so their slots cannot drift apart in name,
// order or arguments.
#define DXBLT_DECLARE(name, ...) virtual void name(__VA_ARGS__);
  DXBLT_SLOTS(DXBLT_DECLARE)
#undef DXBLT_DECLARE
};

// Overrides every slot of the list, so no call on this class falls back to an MMX body.
class CDxBltASM : public CDxBltMMX {
 public:
// With override, a slot that no longer matches the base declaration is a compile error and not a
// new, unreachable function.
#define DXBLT_DECLARE(name, ...) void name(__VA_ARGS__) override;
  DXBLT_SLOTS(DXBLT_DECLARE)
#undef DXBLT_DECLARE
};

// Owns the implementation chosen by the processor test and exposes it through impl; it has no
// drawing routines of its own, so callers write g_blitter.impl->KeyCopy32(...) and the like.
class CDxBlt0 {
 public:
  CDxBlt0();
  virtual ~CDxBlt0();
  // Copying is forbidden because two objects holding the same impl would both delete it.
  CDxBlt0(const CDxBlt0 &) = delete;
  CDxBlt0 &operator=(const CDxBlt0 &) = delete;
  // Static, so the answer is available without an object and the constructor can ask before impl
  // exists.
  static int HasMMX();
  // Set by the constructor, deleted and cleared by the destructor; callers borrow it and must not
  // delete it.
  CDxBltMMX *impl;
};

// The shared instance, usable from the time its constructor has run until static destruction at
// exit.
extern CDxBlt0 g_blitter;
