// The graphics builtins as the dispatcher calls them: argument words and records in script memory,
// planes made through galloc, a current context that a bad address aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "box_font.h"
#include "fs/file_system_config.h"
#include "graphics/blit/blit_request.h"
#include "graphics/core/font.h"
#include "script/builtins/builtins_filter.h"
#include "script/builtins/builtins_graphics.h"
#include "script/builtins/builtins_p3d.h"
#include "script/builtins/builtins_sprite.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/page.h"
#include "graphics/core/palette.h"
#include "graphics/core/plane.h"
#include "graphics/filter/effect.h"
#include "graphics/sprite/sprite.h"
#include "graphics/display/presenter.h"
#include "platform/arena.h"
#include "platform/encoding.h"
#include "platform/window.h"
#include "script/builtins/builtins.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "core/config.h"
#include "shell/frame_window.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/builtin_call.h"
#include "tests/support/frame_window.h"
#include "tests/support/graphics_state.h"

namespace {

// Addresses no script block can have: below the first mapped page, and past anything committed.
constexpr int32_t kLowAddress = 0x100;
// This is the largest multiple of 256 an int32_t can hold, so the word stays positive and a
// failing case turns on the address alone, not on the sign.
constexpr int32_t kHighAddress = 0x7FFFFF00;

using test_support::EmptyPlaneTable;

// Each test starts from the same global state: an empty plane table, page 0 as view and active
// page, the box font, and ctx_ as the current script context, where a bad address leaves its stop.
// Tests act as a script would, putting records into arena blocks and passing their addresses as
// plain words. The fixture owns those blocks through blocks_ and frees them in TearDown, so a test
// must not free one itself.
class GraphicsBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a called function returns only from that function; the wrapper makes
    // SetUp return too, so nothing below runs on a half-prepared graphics state.
    ASSERT_NO_FATAL_FAILURE(test_support::PrepareGraphics());
    ResetSystemPalettes();
    EmptyPlaneTable();
    g_view_page = g_active_page = 0;
    g_origin_x = g_origin_y = 0;
    ClearDirtyRects();
    g_multithreading = 0;
    g_file_system = 3;  // loose files and archives
    // The provider goes in before InitFonts, and TearDown mirrors this by calling FreeFonts before
    // it takes the provider out.
    SetGlyphProvider(&box_font::kProvider);
    InitFonts();
    // RGBQUAD lists blue first, so this is red 0x10, green 0x20, blue 0x30. Text drawn in colour 7
    // therefore reads back through getpixel as 0x102030.
    g_screen_palette[7] = RGBQUAD{0x30, 0x20, 0x10, 0};
    ctx_ = ScriptContext{};
    // The global points into the fixture, so TearDown must null it before ctx_ is destroyed.
    g_current_context = &ctx_;
    g_thread_font[0] = 0;
    g_stop_flag = 0;
  }
  // The globals changed in SetUp or by a test outlive the fixture. g_thread_font matters most:
  // FontsAndText leaves it at 40, a slot that draws nothing.
  void TearDown() override {
    for (VmAddr a : blocks_) ArenaFree(a);
    EmptyPlaneTable();
    FreeFonts();
    SetGlyphProvider(nullptr);
    g_current_context = nullptr;
    g_stop_flag = 0;
    g_thread_font[0] = 0;
    g_multithreading = 1;
  }

  // A zero-filled script block (freed after the test), optionally holding bytes.
  VmAddr Block(uint32_t n, const void* bytes = nullptr, uint32_t len = 0) {
    // The caller must keep len within n, as the copy below does not check it. Bytes after len keep
    // the zero fill, which Str relies on.
    VmAddr a = ArenaAlloc(n);
    blocks_.push_back(a);
    if (bytes) std::memcpy(VmHost(a), bytes, len);
    return a;
  }
  // The block is one byte longer than the text and only the characters are copied, so the zero
  // fill supplies the terminator: "ab" takes three bytes.
  int32_t Str(const std::string& s) {
    return static_cast<int32_t>(Block(static_cast<uint32_t>(s.size()) + 1, s.data(), static_cast<uint32_t>(s.size())));
  }
  // Copies the record's raw bytes, so T must be trivially copyable. The result is the address as
  // an argument word, valid until TearDown; later changes to the C++ object do not reach the
  // script's copy.
  template <class T>
  int32_t Rec(const T& record) {
    return static_cast<int32_t>(Block(sizeof(T), &record, sizeof(T)));
  }
  int32_t Rect(int l, int t, int r, int b) { return Rec(RECT{l, t, r, b}); }
  // Copying with memcpy keeps this valid for an address that is not aligned for T.
  template <class T>
  T Load(int32_t a) {
    T v;
    std::memcpy(&v, VmHost(static_cast<VmAddr>(a)), sizeof v);
    return v;
  }

  // The words reach the handler from the script stack in the order given, and its result comes
  // back unchanged. A fault is not visible in that result, so ask Faulted afterwards.
  int32_t Call(BuiltinHandler handler, const std::vector<int32_t>& words) {
    return test_support::CallOnScriptStack(handler, words);
  }
  // Asking also takes the pending stop: a second call without a new fault returns false. Tests can
  // therefore check one expected fault and still end with EXPECT_FALSE(Faulted()).
  bool Faulted() { return test_support::TakeBadAddressStop(ctx_); }

  int32_t Alloc(int slot, int w, int h, int depth) { return Call(bi_galloc, {slot, w, h, depth}); }
  // getpixel also gives 0 for an empty slot or a point outside the plane, so an expected 0 alone
  // does not tell a black pixel from a refused read.
  uint32_t Pixel(int slot, int x, int y) { return static_cast<uint32_t>(Call(bi_getpixel, {slot, x, y})); }
  // Takes the whole buffer, pitch times height, including any padding at the row ends. The slot
  // must hold a plane, since the pointer is used without a check.
  std::vector<uint8_t> Bytes(int slot) {
    const Plane* p = GetPlane(static_cast<uint32_t>(slot));
    return std::vector<uint8_t>(p->bits, p->bits + static_cast<size_t>(p->pitch) * p->height);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  ScriptContext ctx_{};
  std::vector<VmAddr> blocks_;
  // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
  // its value from scratch_.path().
  test_support::ScratchDir scratch_{"gfx_builtins"};
  std::filesystem::path dir_ = scratch_.path();
};

TEST_F(GraphicsBuiltinsTest, AllocInfoAndFree) {
  ASSERT_EQ(Alloc(3, 640, 480, 32), 1);
  int32_t info = static_cast<int32_t>(Block(sizeof(PlaneInfo)));
  ASSERT_EQ(Call(bi_ginfo, {3, info}), 1);
  PlaneInfo pi = Load<PlaneInfo>(info);
  const Plane* p = GetPlane(3);
  EXPECT_EQ(pi.width, 640);
  EXPECT_EQ(pi.height, 480);
  EXPECT_EQ(pi.depth, 32);
  // A row is 640 pixels of 4 bytes, 2560 in all. The step is negative because rows are stored
  // bottom up: the top row lies 479 rows past the start of the bits, and each step down the
  // picture goes back 2560 bytes.
  EXPECT_EQ(pi.row_step, -2560);
  EXPECT_EQ(pi.top_row, p->bits_addr + 479u * 2560u);
  EXPECT_EQ(pi.color_table, p->info_addr + 40u);

  // An out address receives the slot taken.
  int32_t out = static_cast<int32_t>(Block(4));
  ASSERT_EQ(Call(bi_galloc, {out, 4, 4, 8}), 1);
  // The caller did not choose this slot, so only its range and the depth of the plane in it can be
  // checked.
  int32_t slot = Load<int32_t>(out);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(GetPlaneDepth(GetPlane(static_cast<uint32_t>(slot))), 8);

  EXPECT_EQ(Call(bi_gfree, {3}), 1);
  EXPECT_EQ(GetPlane(3), nullptr);
  // Slot numbers end at 1023, so 1024 is the first one refused.
  EXPECT_EQ(Call(bi_gfree, {1024}), 0);

  // Empty, out-of-range and negative slots: six zeros and 1; a null record: 1, nothing written.
  for (int32_t s : {3, 1024, -1}) {
    // The record is filled with 0x5A before each call, so the zeros compared below can only have
    // been written by ginfo and not left over from the block's zero fill or the slot before.
    std::memset(VmHost(static_cast<VmAddr>(info)), 0x5A, sizeof(PlaneInfo));
    EXPECT_EQ(Call(bi_ginfo, {s, info}), 1);
    PlaneInfo z = Load<PlaneInfo>(info), zero{};
    EXPECT_EQ(std::memcmp(&z, &zero, sizeof z), 0) << s;
  }
  EXPECT_EQ(Call(bi_ginfo, {slot, 0}), 1);

  ASSERT_EQ(Alloc(5, 2, 2, 24), 1);
  // The view and active page are slot 0, which is empty in this test, so ginit has no page to keep
  // and slot 5 must go.
  EXPECT_EQ(Call(bi_ginit, {}), 1);
  EXPECT_EQ(GetPlane(5), nullptr);
  EXPECT_FALSE(Faulted());
}

TEST_F(GraphicsBuiltinsTest, FillsLinesPolygonsAndClear) {
  ASSERT_EQ(Alloc(1, 8, 8, 32), 1);
  // The colour carries its alpha in the top byte, here 0xFF for opaque, and getpixel reports only
  // the lower 24 bits. The cast is needed because the value is above the int32_t maximum.
  EXPECT_EQ(Call(bi_gfill, {1, 0, 0, 8, 8, static_cast<int32_t>(0xFF102030u)}), 1);
  EXPECT_EQ(Pixel(1, 3, 3), 0x102030u);

  EXPECT_EQ(Call(bi_gclear, {1, Rect(0, 0, 2, 2), 0x00ABCDEF}), 1);
  EXPECT_EQ(Pixel(1, 1, 1), 0xABCDEFu);
  // Right and bottom edges are exclusive: the cleared area covers 0 and 1 on both axes, so (2, 2)
  // keeps the earlier fill.
  EXPECT_EQ(Pixel(1, 2, 2), 0x102030u);
  EXPECT_EQ(Call(bi_gclear, {1, 0, 0}), 1);  // null area: the whole plane
  EXPECT_EQ(Pixel(1, 7, 7), 0u);

  EXPECT_EQ(Call(bi_gline, {1, 0, 5, 7, 5, static_cast<int32_t>(0xFF00FF00u)}), 1);
  EXPECT_EQ(Pixel(1, 4, 5), 0x00FF00u);
  EXPECT_EQ(Pixel(1, 4, 4), 0u);

  // The slanted edge runs along x + y = 8. Pixel (1, 1) sums to 2 and lies inside, while (7, 7)
  // sums to 14 and lies outside.
  POINT tri[3] = {{0, 0}, {8, 0}, {0, 8}};
  EXPECT_EQ(Call(bi_gpoly,
                 {1, static_cast<int32_t>(Block(sizeof tri, tri, sizeof tri)), 3, static_cast<int32_t>(0xFFFF0000u)}),
            1);
  EXPECT_EQ(Pixel(1, 1, 1), 0xFF0000u);
  EXPECT_EQ(Pixel(1, 7, 7), 0u);

  // The clip rectangle bounds the fills.
  EXPECT_EQ(Call(bi_gclip, {1, Rect(0, 0, 4, 4)}), 1);
  EXPECT_EQ(Call(bi_gfill, {1, 0, 0, 8, 8, static_cast<int32_t>(0xFF0000FFu)}), 1);
  EXPECT_EQ(Pixel(1, 3, 3), 0x0000FFu);
  EXPECT_EQ(Pixel(1, 6, 6), 0u);
  EXPECT_EQ(Call(bi_gclip, {1, 0}), 1);  // null: the whole plane again
  // This repeats the fill made under the clip, so (6, 6) turning blue can only come from the clip
  // having been lifted.
  EXPECT_EQ(Call(bi_gfill, {1, 0, 0, 8, 8, static_cast<int32_t>(0xFF0000FFu)}), 1);
  EXPECT_EQ(Pixel(1, 6, 6), 0x0000FFu);
  EXPECT_FALSE(Faulted());
}

TEST_F(GraphicsBuiltinsTest, CopiesAndAttachments) {
  ASSERT_EQ(Alloc(1, 8, 8, 32), 1);
  ASSERT_EQ(Alloc(2, 8, 8, 32), 1);
  ASSERT_EQ(Call(bi_gfill, {2, 0, 0, 8, 8, static_cast<int32_t>(0xFF445566u)}), 1);
  // Part of the source at (4, 4), with no request (a plain copy) and with an explicit one.
  EXPECT_EQ(Call(bi_gcopy, {1, 4, 4, 2, Rect(0, 0, 2, 2), 0}), 1);
  // The 2 x 2 part lands on x and y 4 to 5, so (5, 5) is its last pixel, and (3, 3) lies just
  // outside its corner.
  EXPECT_EQ(Pixel(1, 5, 5), 0x445566u);
  EXPECT_EQ(Pixel(1, 3, 3), 0u);
  // A zeroed request has op 0, the plain copy. The null rectangle in the call below stands for the
  // whole source, which is why (0, 0) is now covered.
  BlitParam copy{};
  EXPECT_EQ(Call(bi_gcopy, {1, 0, 0, 2, 0, Rec(copy)}), 1);
  EXPECT_EQ(Pixel(1, 0, 0), 0x445566u);

  EXPECT_EQ(Call(bi_gattach, {1, 2}), 1);
  EXPECT_EQ(GetAttachedPlane(1), GetPlane(2));
  EXPECT_EQ(Call(bi_gdetach, {1}), 1);
  EXPECT_EQ(GetAttachedPlane(1), nullptr);

  // Dirty rectangles: only the marked area is copied.
  ASSERT_EQ(Alloc(3, 8, 8, 32), 1);
  EXPECT_EQ(Call(bi_drt_init, {}), 1);
  EXPECT_EQ(Call(bi_drt_set, {Rect(1, 1, 3, 3)}), 1);
  EXPECT_EQ(g_dirty_rect_count, 1);
  EXPECT_EQ(Call(bi_drt_copy, {3, 0, 0, 2, 0}), 1);
  // The marked area spans 1 and 2 on each axis, so (2, 2) is its last pixel and (5, 5) must keep
  // the new plane's 0.
  EXPECT_EQ(Pixel(3, 2, 2), 0x445566u);
  EXPECT_EQ(Pixel(3, 5, 5), 0u);
  // drt_copy empties the table once it has copied, and the next call depends on that.
  EXPECT_EQ(g_dirty_rect_count, 0);
  // With the table empty the call is settled at once, whatever the area argument holds.
  EXPECT_EQ(Call(bi_drt_copy, {3, 0, 0, 2, kHighAddress}), 1);
  EXPECT_FALSE(Faulted());
}

// gcopy finds the source's attached plane itself: a masked operation takes its weights from it.
TEST_F(GraphicsBuiltinsTest, CopyUsesTheAttachedMask) {
  ASSERT_EQ(Alloc(1, 4, 1, 24), 1);
  ASSERT_EQ(Alloc(2, 4, 1, 24), 1);
  ASSERT_EQ(Alloc(3, 4, 1, 8), 1);
  ASSERT_EQ(Call(bi_gfill, {2, 0, 0, 4, 1, static_cast<int32_t>(0xFF00FF00u)}), 1);
  // Without a palette lookup, gclear writes 255 straight into columns 2 and 3; columns 0 and 1
  // keep the 0 of a new plane.
  ASSERT_EQ(Call(bi_gclear, {3, Rect(2, 0, 4, 1), 255}), 1);  // mask: 0, 0, 255, 255
  ASSERT_EQ(Call(bi_gattach, {2, 3}), 1);
  BlitParam masked{};
  masked.op = kBlitSourceAlpha;
  masked.level = 255;
  EXPECT_EQ(Call(bi_gcopy, {1, 0, 0, 2, 0, Rec(masked)}), 1);
  // Weight 0 leaves the target's black at x = 1, and weight 255 at full level replaces it with the
  // source's green at x = 2. A copy that ignored the mask would turn both green.
  EXPECT_EQ(Pixel(1, 1, 0), 0u);
  EXPECT_EQ(Pixel(1, 2, 0), 0x00FF00u);
  EXPECT_FALSE(Faulted());
}

// DIFF images from script memory and from a file; the out record receives the image's area.
TEST_F(GraphicsBuiltinsTest, DiffImages) {
  ASSERT_EQ(Alloc(1, 8, 4, 32), 1);
  const std::vector<uint8_t> stream = {0x01, 0x00, 0x02, 0x10, 0x20, 0x30, 0x00, 0x00, 0x00,
                                       0x00, 0x02, 0x01, 0x02, 0x03, 0x00, 0x00, 0x01};
  // The image is a 32-byte header followed by the stream: the tag at byte 0, the area in bytes 16
  // to 31, and the drawing data from byte 32.
  std::vector<uint8_t> image(32, 0);
  std::memcpy(image.data(), "DIFF", 4);
  image[12] = 32;
  const RECT area{0, 0, 2, 2};
  std::memcpy(image.data() + 16, &area, sizeof area);
  image.insert(image.end(), stream.begin(), stream.end());
  int32_t data = static_cast<int32_t>(
      Block(static_cast<uint32_t>(image.size()), image.data(), static_cast<uint32_t>(image.size())));
  // Filled with nines so that the area 0, 0, 2, 2 found later must have been written by the call.
  int32_t out = Rect(9, 9, 9, 9);
  EXPECT_EQ(Call(bi_dcopy, {1, 3, 1, data, out}), 1);
  // The image is placed at (3, 1), so target (4, 1) is its pixel (1, 0) and (3, 2) is its pixel
  // (0, 1). Its own corner at (3, 1) is not drawn and keeps the target's 0.
  EXPECT_EQ(Pixel(1, 4, 1), 0x302010u);
  EXPECT_EQ(Pixel(1, 3, 2), 0x030201u);
  EXPECT_EQ(Pixel(1, 3, 1), 0u);
  RECT got = Load<RECT>(out);
  EXPECT_EQ(got.right, 2);
  EXPECT_EQ(got.bottom, 2);
  // Past the right edge: refused, the area still reported.
  const RECT stale{9, 9, 9, 9};
  std::memcpy(VmHost(static_cast<VmAddr>(out)), &stale, sizeof stale);
  // The image is two pixels wide, so at x = 7 it would end at 9 on a plane 8 wide. It is refused
  // as a whole instead of being clipped.
  EXPECT_EQ(Call(bi_dcopy, {1, 7, 0, data, out}), 0);
  EXPECT_EQ(Load<RECT>(out).left, 0);

  const std::string file = Path("frame.dif");
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);
  ASSERT_EQ(Alloc(2, 8, 4, 32), 1);
  EXPECT_EQ(Call(bi_dload, {2, 0, 0, Str(file), 0}), 1);
  // The file is drawn at (0, 0), so the pixel checked at (4, 1) above appears here at (1, 0).
  EXPECT_EQ(Pixel(2, 1, 0), 0x302010u);
  EXPECT_EQ(Call(bi_dload, {2, 0, 0, Str(Path("missing.dif")), out}), 0);
  EXPECT_FALSE(Faulted());
}

TEST_F(GraphicsBuiltinsTest, PalettesAndColours) {
  EXPECT_EQ(Call(bi_pal_set, {5, 0x123456}), 1);
  EXPECT_EQ(Call(bi_pal_get, {5}), 0x123456);
  EXPECT_EQ(Call(bi_pal_set, {256, 1}), 0);
  EXPECT_EQ(Call(bi_pal_get, {256}), 0);

  uint32_t colours[2] = {0x00010203, 0x00A0B0C0};
  EXPECT_EQ(Call(bi_pal_sets, {10, 2, static_cast<int32_t>(Block(8, colours, 8))}), 1);
  int32_t got = static_cast<int32_t>(Block(8));
  EXPECT_EQ(Call(bi_pal_gets, {10, 2, got}), 1);
  EXPECT_EQ(Load<uint32_t>(got + 4), 0x00A0B0C0u);
  // pal_set and pal_sets change the script palette; the screen palette is checked only after
  // pal_change has carried it over. Entry 11 is the second of the two colours set from 10 on, with
  // red 0xA0.
  EXPECT_EQ(Call(bi_pal_change, {}), 1);
  EXPECT_EQ(g_screen_palette[11].rgbRed, 0xA0);

  // Plane palettes: counts clamped to the table; -1 names the script palette.
  ASSERT_EQ(Alloc(4, 4, 4, 8), 1);
  EXPECT_EQ(Call(bi_gsetpal, {4, 0, 2, static_cast<int32_t>(Block(8, colours, 8))}), 2);
  EXPECT_EQ(Call(bi_ggetpal, {4, 0, 2, got}), 2);
  EXPECT_EQ(Load<uint32_t>(got), 0x00010203u);
  // Starting at 254, only entries 254 and 255 remain, so a request for ten is cut to two and the
  // count returned says so.
  EXPECT_EQ(Call(bi_gsetpal, {-1, 254, 10, static_cast<int32_t>(Block(40))}), 2);
  // Copies two entries from plane 4's table, starting at 0, into the script palette starting at
  // 20. Entry 21 therefore receives the plane's entry 1.
  EXPECT_EQ(Call(bi_pal_load, {4, 20, 0, 2}), 2);
  EXPECT_EQ(Call(bi_pal_get, {21}), static_cast<int32_t>(0x00A0B0C0));
  ASSERT_EQ(Call(bi_gfill, {4, 0, 0, 4, 4, static_cast<int32_t>(0xFF000001u)}), 1);  // 8 bits: the raw index
  // The stored byte is index 1, but getpixel answers with the colour that the plane's own palette
  // holds there.
  EXPECT_EQ(Pixel(4, 0, 0), 0xA0B0C0u);
  ASSERT_EQ(Alloc(5, 4, 4, 32), 1);
  EXPECT_EQ(Call(bi_ggetpal, {5, 0, 2, got}), 0);  // no colour table above 8 bits

  // The primaries, white and black must survive the trip to HSV and back without any rounding
  // loss. The first check ties the builtin to RgbToHsv, the second to the original colour.
  for (uint32_t rgb : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu, 0u}) {
    int32_t hsv = Call(bi_rgbtohsv, {static_cast<int32_t>(rgb)});
    EXPECT_EQ(static_cast<uint32_t>(hsv), RgbToHsv(rgb));
    EXPECT_EQ(static_cast<uint32_t>(Call(bi_hsvtorgb, {hsv})), rgb) << std::hex << rgb;
  }

  // The colour map: a palette with only entry 1 bright maps white to 1.
  uint32_t palette[256] = {};
  palette[1] = 0x00FFFFFF;
  // Both sides work from the same palette, so the order in which the two arguments are evaluated
  // does not matter to the check of g_color_map below.
  EXPECT_EQ(Call(bi_pal_map, {static_cast<int32_t>(Block(sizeof palette, palette, sizeof palette))}),
            BuildColorMap(g_color_map, palette));
  EXPECT_EQ(g_color_map[0x7FFF], 1);
  EXPECT_FALSE(Faulted());
}

TEST_F(GraphicsBuiltinsTest, SaveAndLoadThroughScriptPaths) {
  // Six pixels of three bytes make an 18-byte row, which a BMP file pads to 20, so the round trip
  // also covers row padding.
  ASSERT_EQ(Alloc(1, 6, 5, 24), 1);
  // The last two numbers before the colour are a width and height, not a corner: the square covers
  // (1, 1) to (2, 2), and (2, 2) is checked after loading.
  ASSERT_EQ(Call(bi_gfill, {1, 1, 1, 2, 2, static_cast<int32_t>(0xFF336699u)}), 1);
  int32_t path = Str(Path("pic.bmp"));
  EXPECT_EQ(Call(bi_gsave, {path, 1, 0}), 1);
  int32_t out = static_cast<int32_t>(Block(4));
  ASSERT_EQ(Call(bi_gload, {out, path}), 1);
  int32_t slot = Load<int32_t>(out);
  // Given an out address, gload picks a slot itself, and it must not replace the plane still held
  // in slot 1.
  EXPECT_NE(slot, 1);
  EXPECT_EQ(Pixel(slot, 2, 2), 0x336699u);
  EXPECT_EQ(Pixel(slot, 0, 0), 0u);
  // A part of the plane.
  int32_t part = Str(Path("part.bmp"));
  // The rectangle matches the filled square exactly, so the saved part is 2 x 2 and its (0, 0)
  // already has the fill colour.
  EXPECT_EQ(Call(bi_gsave, {part, 1, Rect(1, 1, 3, 3)}), 1);
  ASSERT_EQ(Call(bi_gload, {7, part}), 1);
  EXPECT_EQ(GetPlaneWidth(GetPlane(7)), 2);
  EXPECT_EQ(Pixel(7, 0, 0), 0x336699u);
  EXPECT_FALSE(Faulted());
}

TEST_F(GraphicsBuiltinsTest, PagesAndOrigin) {
  ASSERT_EQ(Alloc(2, 4, 4, 32), 1);
  EXPECT_EQ(Call(bi_vpage, {2}), 1);
  EXPECT_EQ(g_view_page, 2);
  EXPECT_EQ(Call(bi_apage, {2}), 1);
  EXPECT_EQ(g_active_page, 2);
  EXPECT_EQ(Call(bi_vpage, {9}), 0);  // empty slot
  EXPECT_EQ(Call(bi_apage, {1024}), 0);
  // A refused call must leave the page chosen before it in place.
  EXPECT_EQ(g_active_page, 2);
  EXPECT_EQ(Call(bi_setorg, {3, -4}), 1);
  EXPECT_EQ(g_origin_x, 3);
  EXPECT_EQ(g_origin_y, -4);
  EXPECT_FALSE(Faulted());
}

// update shows the view page through the presenter: a given area reaches it clipped to the page,
// an area wholly outside refuses.
TEST_F(GraphicsBuiltinsTest, UpdateUploadsTheViewPage) {
  // Set before PlatformInit, so that the platform layer comes up without needing a display.
  setenv("ENGINE_HEADLESS", "1", 1);
  ASSERT_EQ(PlatformInit(), 1);
  // The screen size is global and not reset by SetUp, so the test puts the old values back at its
  // end.
  const int saved_w = g_screen_width, saved_h = g_screen_height;
  g_screen_width = 16;
  g_screen_height = 8;
  test_support::OpenFrameWindow("GFX_BUILTINS_TEST", 16, 8);
  g_view_hwnd = nullptr;
  ASSERT_EQ(InitDirect3D(), 1);
  ASSERT_EQ(Alloc(6, 16, 8, 32), 1);
  ASSERT_EQ(Call(bi_gfill, {6, 0, 0, 16, 8, static_cast<int32_t>(0xFF0000FFu)}), 1);
  ASSERT_EQ(Call(bi_vpage, {6}), 1);
  EXPECT_EQ(Call(bi_update, {0}), 1);
  ASSERT_NE(g_d3d_texture, nullptr);
  // The texture is 16 pixels wide, so this is row 3, column 5. The mask drops the top byte,
  // leaving only the colour to compare.
  EXPECT_EQ(g_d3d_texture[3 * 16 + 5] & 0xFFFFFFu, 0x0000FFu);
  const int uploads = g_upload_record.uploads;
  // On the 16 x 8 page, left -4 becomes 0 and bottom 20 becomes 8, while top 2 and right 6 already
  // fit. The recorded rectangle must be 0, 2, 6, 8.
  EXPECT_EQ(Call(bi_update, {Rect(-4, 2, 6, 20)}), 1);
  EXPECT_EQ(g_upload_record.uploads, uploads + 1);
  EXPECT_EQ(g_upload_record.rect.left, 0);
  EXPECT_EQ(g_upload_record.rect.top, 2);
  EXPECT_EQ(g_upload_record.rect.right, 6);
  EXPECT_EQ(g_upload_record.rect.bottom, 8);
  EXPECT_EQ(Call(bi_update, {Rect(100, 100, 120, 120)}), 0);
  // The count is unchanged, so the refused area led to no upload at all.
  EXPECT_EQ(g_upload_record.uploads, uploads + 1);
  EXPECT_FALSE(Faulted());
  TermDirect3D();
  test_support::CloseFrameWindow();
  PlatformTerm();
  g_screen_width = saved_w;
  g_screen_height = saved_h;
}

TEST_F(GraphicsBuiltinsTest, FontsAndText) {
  FontDesc desc{};
  std::strcpy(desc.face, "Box");
  desc.height = 8;
  // Records at odd addresses are read and written whole.
  VmAddr odd = Block(sizeof desc + 1) + 1;
  std::memcpy(VmHost(odd), &desc, sizeof desc);
  EXPECT_EQ(Call(bi_font_set, {0, static_cast<int32_t>(odd)}), 1);
  VmAddr back = Block(sizeof desc + 1) + 1;
  EXPECT_EQ(Call(bi_font_get, {0, static_cast<int32_t>(back)}), 1);
  EXPECT_EQ(std::memcmp(VmHost(back), &desc, sizeof desc), 0);
  // Font slots run from 0 to 31, so 32 is the first one refused, for writing and for reading
  // alike.
  EXPECT_EQ(Call(bi_font_set, {32, static_cast<int32_t>(odd)}), 0);
  EXPECT_EQ(Call(bi_font_get, {32, static_cast<int32_t>(back)}), 0);

  ASSERT_EQ(Alloc(1, 32, 8, 32), 1);
  ASSERT_EQ(Alloc(2, 32, 8, 32), 1);
  // At height 8 each single-byte cell is 4 pixels wide: "1" covers x 0 to 3, "2" 4 to 7, the space
  // 8 to 11 and "4" 12 to 15. That is why x = 9 must stay black.
  EXPECT_EQ(Call(bi_gtext, {1, 0, 0, 7, Str("12 4")}), 1);
  EXPECT_EQ(Pixel(1, 0, 0), 0x102030u);
  EXPECT_EQ(Pixel(1, 9, 0), 0u);  // the space

  // gtextf formats the words after the format, then draws as gtext does.
  EXPECT_EQ(Call(bi_gtextf, {2, 0, 0, 7, Str("%d%d %X"), 1, 2, 4}), 1);
  // The words 1, 2 and 4 format to "12 4", the text already drawn on plane 1. The planes have the
  // same size and depth, so their whole buffers must be equal.
  EXPECT_EQ(Bytes(2), Bytes(1));
  EXPECT_EQ(Call(bi_gtextf, {2, 0, 0, 7, Str("%s!"), Str("ab")}), 1);
  EXPECT_EQ(Call(bi_gtextf, {2, 0, 0, 7, 0}), 0);

  // Texts past the 1024-byte buffer are cut, also in the middle of a double-byte character.
  EXPECT_EQ(Call(bi_gtextf, {2, 0, 0, 7, Str("%5000d"), 1}), 1);
  // The full text is 1022 + 4 = 1026 bytes. With one byte of the buffer kept for the terminator,
  // 1023 fit, which leaves the first half of a double-byte character at the end.
  EXPECT_EQ(Call(bi_gtextf, {2, 0, 0, 7, Str(std::string(1022, 'a') + "%s"), Str("\x82\xa0\x82\xa0")}), 1);

  // The thread's font slot: one of 32 or more draws nothing.
  ASSERT_EQ(Call(BuiltinFontUse, {40}), 1);
  // Choosing slot 40 was accepted above; the refusal comes only when text is drawn.
  EXPECT_EQ(Call(bi_gtext, {1, 0, 0, 7, Str("x")}), 0);
  EXPECT_EQ(Call(bi_gtextf, {1, 0, 0, 7, Str("%d"), 5}), 0);
  EXPECT_FALSE(Faulted());
}

TEST_F(GraphicsBuiltinsTest, FontList) {
  // Room for 64 names in fields of 32 bytes each, the step used by every read below.
  int32_t names = static_cast<int32_t>(Block(32 * 64));
  std::memset(VmHost(static_cast<VmAddr>(names)), 0x5A, 32 * 64);
  EXPECT_EQ(Call(bi_font_list, {names, 0}), 0);
  // With a limit of 0 the buffer must stay untouched, which the 0x5A filling makes visible.
  EXPECT_EQ(VmHost(static_cast<VmAddr>(names))[0], 0x5A);
  int32_t n = Call(bi_font_list, {names, 64});
  ASSERT_GE(n, 0);
  ASSERT_LE(n, 64);
  for (int i = 0; i < n; ++i) {
    const char* entry = reinterpret_cast<const char*>(VmHost(static_cast<VmAddr>(names + 32 * i)));
    // A length below 32 means the terminator lies inside the field, so the later reads as C
    // strings cannot run into the next name.
    EXPECT_LT(strnlen(entry, 32), 32u) << i;
    // Windows marks the vertical variant of a font with a leading @; such names must not be
    // listed.
    EXPECT_NE(entry[0], '@');
    EXPECT_NE(entry[0], '\0');
  }
  // The fixed-pitch IPA families are listed under their Japanese names, the proportional ones not.
  std::vector<std::string> listed;
  for (int i = 0; i < n; ++i)
    listed.emplace_back(reinterpret_cast<const char*>(VmHost(static_cast<VmAddr>(names + 32 * i))));
  // Names are stored in Shift-JIS, while the literals here are UTF-8, so each is converted before
  // it is compared.
  auto has = [&](const char* utf8) {
    return std::find(listed.begin(), listed.end(), Utf8ToSjis(utf8)) != listed.end();
  };
  EXPECT_TRUE(has("IPAゴシック"));
  EXPECT_TRUE(has("IPA明朝"));
  EXPECT_FALSE(has("IPA Pゴシック"));

  // A listed name, given back to font_set, draws with that font.
  ASSERT_GT(n, 0);
  // The box font's Open ignores the face name and would draw for any text, so it is taken out to
  // let the listed name decide what is drawn.
  SetGlyphProvider(nullptr);
  FontDesc desc{};
  std::memcpy(desc.face, listed[0].c_str(), listed[0].size() + 1);
  desc.height = 16;
  ASSERT_EQ(Call(bi_font_set, {0, Rec(desc)}), 1);
  ASSERT_EQ(Alloc(1, 32, 16, 32), 1);
  EXPECT_EQ(Call(bi_gtext, {1, 0, 0, 7, Str("W")}), 1);
  // Only pixels of exactly the text colour count. The real glyph's shape is not fixed by this
  // test, so it asks for more than 10 of them and not for certain positions.
  int lit = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) lit += Pixel(1, x, y) == 0x102030u;
  EXPECT_GT(lit, 10);
  if (n > 1) {
    EXPECT_EQ(Call(bi_font_list, {names, 1}), 1);
  }
  if (n > 0) {
    EXPECT_EQ(Call(bi_font_list, {kLowAddress, 4}), 0);
    // This takes the stop just caused, which is what lets the final check expect none.
    EXPECT_TRUE(Faulted());
  }
  EXPECT_FALSE(Faulted());
}

// Refusals: empty or out-of-range slots and bad values give 0 and leave the script running; a bad
// address stops the script with the bad-address error.
TEST_F(GraphicsBuiltinsTest, RefusalsAndBadAddresses) {
  // Slots 1 and 2 hold the 32-bit and 8-bit planes the cases need. Slot 9 serves as the empty one,
  // and slot 3 is the target of allocations and loads that must fail.
  ASSERT_EQ(Alloc(1, 8, 8, 32), 1);
  ASSERT_EQ(Alloc(2, 8, 8, 8), 1);
  const int32_t rect = Rect(0, 0, 2, 2);
  // The file is never created, so gload with this path is a plain refusal. The "dload out" case
  // also uses it: there the bad out address must win over the missing file.
  const int32_t path = Str(Path("none.bmp"));
  const int32_t text = Str("a");
  const int32_t bad = kHighAddress;
  // Every case expects the result 0, so faults is what separates a plain refusal from a stop by a
  // bad address.
  struct Case {
    const char* what;
    BuiltinHandler handler;
    std::vector<int32_t> words;
    int32_t result;
    bool faults;
  };
  // Some words are chosen with care. "gload out" adds 0x400 because 0x100 alone is a valid slot
  // number; 0x500 is 1280, past the slots, so it is taken as an address. "gpoly huge count" starts
  // at a valid address, but 0x7FFFFFFF points of 8 bytes run far beyond script memory. "gpoly two
  // points" passes a bad address without a fault, since too few points are refused before they are
  // read.
  const Case cases[] = {
      // Empty and out-of-range slots.
      {"getpixel empty", bi_getpixel, {9, 0, 0}, 0, false},
      {"getpixel 1024", bi_getpixel, {1024, 0, 0}, 0, false},
      {"getpixel outside", bi_getpixel, {1, 8, 0}, 0, false},
      {"gclip empty", bi_gclip, {9, rect}, 0, false},
      {"gclear empty", bi_gclear, {9, 0, 0}, 0, false},
      {"gfill empty", bi_gfill, {9, 0, 0, 1, 1, -1}, 0, false},
      {"gline empty", bi_gline, {9, 0, 0, 1, 1, -1}, 0, false},
      {"gpoly empty", bi_gpoly, {9, bad, 3, -1}, 0, false},
      {"gpoly two points", bi_gpoly, {1, bad, 2, -1}, 0, false},
      {"gcopy empty source", bi_gcopy, {1, 0, 0, 9, 0, 0}, 0, false},
      {"gcopy empty target", bi_gcopy, {9, 0, 0, 1, 0, 0}, 0, false},
      {"gattach 1024", bi_gattach, {1024, 1}, 0, false},
      {"gdetach 1024", bi_gdetach, {1024}, 0, false},
      {"gsave empty", bi_gsave, {path, 9, 0}, 0, false},
      {"gsave null path", bi_gsave, {0, 1, 0}, 0, false},
      {"gload missing file", bi_gload, {3, path}, 0, false},
      {"gload null path", bi_gload, {3, 0}, 0, false},
      {"galloc zero width", bi_galloc, {3, 0, 4, 32}, 0, false},
      {"galloc bad depth", bi_galloc, {3, 4, 4, 7}, 0, false},
      {"ggetpal 32-bit", bi_ggetpal, {1, 0, 4, bad}, 0, false},
      {"gsetpal first 256", bi_gsetpal, {2, 256, 4, bad}, 0, false},
      {"pal_sets count 0", bi_pal_sets, {0, 0, bad}, 0, false},
      {"pal_load empty", bi_pal_load, {9, 0, 0, 4}, 0, false},
      {"gtext empty", bi_gtext, {9, 0, 0, 7, text}, 0, false},
      {"gtext null text", bi_gtext, {1, 0, 0, 7, 0}, 0, false},
      {"drt_set null", bi_drt_set, {0}, 0, false},
      {"dload empty", bi_dload, {9, 0, 0, path, 0}, 0, false},
      {"dcopy null image", bi_dcopy, {1, 0, 0, 0, 0}, 0, false},
      {"font_get null", bi_font_get, {0, 0}, 0, false},
      {"font_set null", bi_font_set, {0, 0}, 0, false},
      // Refused before a record or text argument is looked at, as the engine would.
      {"gclip empty, bad rect", bi_gclip, {9, bad}, 0, false},
      {"gclear empty, bad area", bi_gclear, {9, bad, 0}, 0, false},
      {"gsave empty, bad path", bi_gsave, {bad, 9, bad}, 0, false},
      {"font_set 32, bad record", bi_font_set, {32, bad}, 0, false},
      {"font_get 32, bad record", bi_font_get, {32, kLowAddress}, 0, false},
      {"gtext empty, bad text", bi_gtext, {9, 0, 0, 7, bad}, 0, false},
      {"drt_copy empty target, bad area", bi_drt_copy, {9, 0, 0, 1, bad}, 0, false},
      {"dload empty, bad out", bi_dload, {9, 0, 0, path, bad}, 0, false},
      {"dload negative y, bad path", bi_dload, {1, 0, -1, bad, 0}, 0, false},
      {"dcopy negative x, bad image", bi_dcopy, {1, -1, 0, bad, bad}, 0, false},
      // Bad addresses.
      {"pal_map", bi_pal_map, {bad}, 0, true},
      {"pal_sets", bi_pal_sets, {0, 4, bad}, 0, true},
      {"pal_gets", bi_pal_gets, {250, 100, kLowAddress}, 0, true},
      {"ggetpal", bi_ggetpal, {2, 0, 4, bad}, 0, true},
      {"gsetpal", bi_gsetpal, {2, 0, 4, kLowAddress}, 0, true},
      {"gsetpal script palette", bi_gsetpal, {-1, 0, 4, bad}, 0, true},
      {"gclip", bi_gclip, {1, bad}, 0, true},
      {"galloc out", bi_galloc, {bad, 4, 4, 32}, 0, true},
      {"galloc negative out", bi_galloc, {-1, 4, 4, 32}, 0, true},
      {"gload out", bi_gload, {kLowAddress + 0x400, path}, 0, true},
      {"gload path", bi_gload, {3, bad}, 0, true},
      {"gsave path", bi_gsave, {bad, 1, 0}, 0, true},
      {"gsave area", bi_gsave, {path, 1, bad}, 0, true},
      {"ginfo", bi_ginfo, {1, bad}, 0, true},
      {"gcopy rect", bi_gcopy, {1, 0, 0, 1, bad, 0}, 0, true},
      {"gcopy param", bi_gcopy, {1, 0, 0, 1, 0, kLowAddress}, 0, true},
      {"gclear", bi_gclear, {1, bad, 0}, 0, true},
      {"gpoly", bi_gpoly, {1, bad, 3, -1}, 0, true},
      {"gpoly huge count", bi_gpoly, {1, rect, 0x7FFFFFFF, -1}, 0, true},
      {"dload path", bi_dload, {1, 0, 0, bad, 0}, 0, true},
      {"dload out", bi_dload, {1, 0, 0, path, bad}, 0, true},
      {"dcopy image", bi_dcopy, {1, 0, 0, bad, 0}, 0, true},
      {"dcopy out", bi_dcopy, {1, 0, 0, text, kLowAddress}, 0, true},
      {"update", bi_update, {bad}, 0, true},
      {"font_set", bi_font_set, {0, bad}, 0, true},
      {"font_get", bi_font_get, {0, kLowAddress}, 0, true},
      {"gtext", bi_gtext, {1, 0, 0, 7, bad}, 0, true},
      {"gtextf format", bi_gtextf, {1, 0, 0, 7, bad}, 0, true},
      {"gtextf string argument", bi_gtextf, {1, 0, 0, 7, Str("%s"), bad}, 0, true},
      {"drt_set", bi_drt_set, {kLowAddress}, 0, true},
      {"drt_copy", bi_drt_copy, {1, 0, 0, 1, bad}, 0, true},
  };
  // A non-empty dirty table, so drt_copy reaches its area argument.
  ASSERT_EQ(Call(bi_drt_set, {rect}), 1);
  // Faulted takes the stop after each case, so one case cannot affect the next. The cases do share
  // the dirty table: the refused drt_copy must leave it filled, or the last case would return
  // early without a fault.
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.handler, c.words), c.result) << c.what;
    EXPECT_EQ(Faulted(), c.faults) << c.what;
  }
  // Nothing above touched the planes' geometry.
  EXPECT_EQ(GetPlaneWidth(GetPlane(1)), 8);
  // The failed galloc and gload cases aimed at slot 3 must not have left a plane there.
  EXPECT_EQ(GetPlane(3), nullptr);
}

// The arena's own bookkeeping is released at exit, so leak checking sees only real leaks.
class ArenaRelease : public ::testing::Environment {
 public:
  // An environment's TearDown runs once after all tests, when no fixture holds arena blocks any
  // more.
  void TearDown() override { ArenaTerm(); }
};
// GoogleTest takes ownership of the object, so it is not deleted here. The variable exists only so
// that its initialiser registers the environment before the tests run.
[[maybe_unused]] ::testing::Environment* const g_arena_release = ::testing::AddGlobalTestEnvironment(new ArenaRelease);

// A game that starts a new scene with ginit while the 3D renderer, a screen effect and the sprites
// still name its planes: none of them reaches a freed plane, and they work again on new ones.
TEST_F(GraphicsBuiltinsTest, GinitLeavesNoPlaneBehindInTheOtherSubsystems) {
  // Argument words are integers, so a float travels as its bit pattern: 1.0f becomes 0x3F800000,
  // not 1.
  auto f = [](float v) {
    int32_t w;
    std::memcpy(&w, &v, 4);
    return w;
  };
  // Slot 0 is the view and active page from SetUp, slot 1 goes to p3d_init as its target, and slot
  // 2 supplies the sprite's image and background.
  ASSERT_EQ(Alloc(0, 32, 32, 32), 1);
  ASSERT_EQ(Alloc(1, 32, 32, 32), 1);
  ASSERT_EQ(Alloc(2, 16, 16, 32), 1);
  ASSERT_EQ(Call(bi_p3d_init, {1, f(100.0f), f(1.0f), f(0.0f)}), 1);
  ASSERT_NE(Call(bi_ef_init, {0, 1, 0, 2, 0}), 0);
  ASSERT_EQ(Call(bi_sp_init, {-1}), 1);
  Call(bi_sp_setbg, {2});
  Call(bi_sp_set, {0, 2, 4, 4, 2, 0, 0});
  // Rendering and the effect must work here first, so that the zeros after ginit can be put down
  // to the freed planes.
  EXPECT_EQ(Call(bi_p3d_render, {}), 1);
  EXPECT_EQ(Call(bi_ef_copy, {0}), 1);

  EXPECT_EQ(Call(bi_ginit, {}), 1);
  EXPECT_NE(GetPlane(0), nullptr);  // the view and active page stay
  EXPECT_EQ(GetPlane(1), nullptr);
  EXPECT_EQ(Call(bi_p3d_render, {}), 0);
  EXPECT_EQ(Call(bi_ef_copy, {0}), 0);
  EXPECT_EQ(Call(bi_ef_rotate, {0, 8, 8, 65536, 0}), 0);
  EXPECT_EQ(Call(bi_sp_draw, {-1, 0}), 1);  // onto the page, without the sprite's image

  // New planes in the same slots: a target of another size is not the renderer's any more; the
  // sprite and the background draw again from their slots' new planes.
  ASSERT_EQ(Alloc(1, 16, 16, 32), 1);
  // A plane is back in slot 1, but it is 16 x 16 where the renderer was set up on 32 x 32. Finding
  // the slot filled again is not enough; it must refuse until p3d_init is called anew.
  EXPECT_EQ(Call(bi_p3d_render, {}), 0);
  ASSERT_EQ(Alloc(2, 16, 16, 32), 1);
  // White is used nowhere earlier in this test, so finding it on the page at (5, 5) proves that
  // the pixels came from the new plane in slot 2.
  Call(bi_gclear, {2, 0, 0xFFFFFF});
  EXPECT_EQ(Call(bi_sp_redraw, {-1}), 1);
  EXPECT_EQ(Call(bi_sp_draw, {-1, 0}), 1);
  EXPECT_EQ(Pixel(0, 5, 5), 0xFFFFFFu);
  EXPECT_EQ(Call(bi_p3d_init, {1, f(100.0f), f(1.0f), f(0.0f)}), 1);
  EXPECT_EQ(Call(bi_p3d_render, {}), 1);
  EXPECT_EQ(Call(bi_ef_free, {0}), 1);
  // The sprite and 3D state lives outside the fixture, so it is reset here before TearDown empties
  // the plane table.
  Call(bi_sp_init, {-1});
  Call(bi_sp_setbg, {0});
  Call(bi_p3d_uninit, {});
  EXPECT_FALSE(Faulted());
}

}  // namespace
