// Scripts that read the view page, or write a part of it that they report, leave its changes known:
// the update after them converts nothing, or only what was written, and the staging image still
// equals a whole conversion of the page. Each case is a short script run headless through the real
// builtin table, between two updates, in both presenters' modes.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "graphics/core/font.h"
#include "graphics/core/page_changes.h"
#include "tests/graphics_builtins/box_font.h"
#include "tests/p3d/p3d_test_support.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/script_log.h"
#include "tests/support/test_random.h"

namespace {

constexpr int kW = 160, kH = 96;

// What the update after a case's script converts.
enum class Converts {
  kNothing,  // a reader: the page's changes stay known and empty
  kPart,     // a writer that reports: only the tiles it wrote, far less than the page
  kWhole,    // a writer that cannot say where it wrote: the whole page
};

struct Case {
  const char* what;
  const char* body;  // statements of main; the page is slot 0, 1 a picture of its size, 2 a 9 x 7 one
  Converts converts;
};

// clang-format off
const Case kCases[] = {
    // Readers.
    {"getpixel", "getpixel(0, 5, 7);", Converts::kNothing},
    {"getpixel over the page", "for (i = 0; i < 90; i++) n = n + getpixel(0, i * 7 % 160, i);", Converts::kNothing},
    {"gsave", "gsave(\"shot.bmp\", 0, 0); rc_set(rc, 4, 4, 40, 30); gsave(\"part.png\", 0, rc);", Converts::kNothing},
    {"gcopy from the page", "gcopy(1, 0, 0, 0, 0, 0); rc_set(rc, 8, 8, 40, 40); gcopy(2, 0, 0, 0, rc, 0);",
     Converts::kNothing},
    {"filters reading the page",
     "blur(1, 0, 0, 0, 0, 3); mosaic(1, 4, 4, 0, 0, 5, 5); smooth(1, 0, 0, 0, -1);", Converts::kNothing},
    {"drt_copy from the page", "drt_init(); rc_set(rc, 0, 0, 20, 20); drt_set(rc); drt_copy(1, 0, 0, 0, 0);",
     Converts::kNothing},
    {"palette, active page, texture",
     "ggetpal(0, 0, 4, pal); pal_load(0, 0, 0, 4); apage(0); p3d_tex(0);", Converts::kNothing},
    {"gclip", "rc_set(rc, 10, 10, 50, 50); gclip(0, rc); gclip(0, 0);", Converts::kNothing},
    {"vpage of the page shown", "vpage(0);", Converts::kNothing},
    // Writers that report what they write.
    {"gcopy onto the page", "gcopy(0, 40, 30, 2, 0, 0);", Converts::kPart},
    {"gcopy with source alpha, partly off the page",
     "bp[0] = BLT_SOURCE_ALPHA | 0xFF0000; gcopy(0, 155, -3, 2, 0, bp); gcopy(0, -4, 92, 2, 0, bp);",
     Converts::kPart},
    {"gcopy inside a clip",
     "rc_set(rc, 60, 40, 100, 70); gclip(0, rc); gcopy(0, 0, 0, 1, 0, 0); gclip(0, 0);", Converts::kPart},
    {"gcopy within the page", "rc_set(rc, 0, 0, 30, 20); gcopy(0, 100, 60, 0, rc, 0);", Converts::kPart},
    {"gcopy blended within the page",
     "bp[0] = BLT_ALPHA | 0x800000; rc_set(rc, 10, 10, 50, 40); gcopy(0, 30, 20, 0, rc, bp);", Converts::kPart},
    {"gcopy of a reversed rectangle",
     "bp[0] = BLT_ALPHA | 0x800000; rc_set(rc, 40, 30, 4, 2); gcopy(0, 70, 40, 1, rc, bp); gcopy(0, 20, 50, 1, rc, 0);",
     Converts::kPart},
    {"gclear", "rc_set(rc, 33, 10, 70, 40); gclear(0, rc, 0x112233);", Converts::kPart},
    {"gclear of a reversed rectangle", "rc_set(rc, 70, 40, 33, 10); gclear(0, rc, 0x112233);", Converts::kPart},
    {"gfill", "gfill(0, 10, 50, 40, 20, 0x80FF00FF); gfill(0, 150, -5, 30, 12, 0xFF00FF00);", Converts::kPart},
    {"gfill inside a clip", "rc_set(rc, 20, 20, 40, 40); gclip(0, rc); gfill(0, 0, 0, 160, 96, 0xFF0000FF); gclip(0, 0);",
     Converts::kPart},
    {"gtext", "font_set(1, &fd); font_use(1); gtext(0, 20, 40, 1, \"AB\"); gtext(0, 150, 90, 1, \"CD\");",
     Converts::kPart},
    {"gtext anti-aliased", "fd.flags = FONT_ANTIALIAS; font_set(1, &fd); font_use(1); gtext(0, 20, 40, 1, \"AB\");",
     Converts::kPart},
    {"gtext with a background", "font_set(1, &fd); font_use(1); gtext(0, 64, 8, 0x40000201, \"A B\");",
     Converts::kPart},
    {"gtextf", "font_set(1, &fd); font_use(1); gtextf(0, 100, 70, 1, \"%d\", 42);", Converts::kPart},
    {"drt_copy onto the page",
     "drt_init(); rc_set(rc, 5, 5, 25, 25); drt_set(rc); rc_set(rc, 90, 60, 120, 70); drt_set(rc); "
     "drt_copy(0, 0, 0, 1, 0);", Converts::kPart},
    {"dload", "dload(0, 40, 20, \"patch.dif\", 0);", Converts::kPart},
    {"a frame of copies and reads",
     "for (i = 0; i < 6; i++) { gcopy(0, i * 20, i * 9, 2, 0, 0); n = n + getpixel(0, i * 20 + 3, i * 9 + 2); }"
     "gfill(0, 0, 0, 30, 10, 0xFF000000); n = n + getpixel(0, 1, 1);", Converts::kPart},
    {"gline", "gline(0, 3, 90, 150, 4, 0x80FFFFFF); gline(0, 5, 5, 60, 5, 0xFFFFFFFF); gline(0, 7, -9, 7, 30, 0xFF00FF00);",
     Converts::kPart},
    {"gpoly", "pts[0] = 20; pts[1] = 10; pts[2] = 60; pts[3] = 30; pts[4] = 40; pts[5] = -20; gpoly(0, pts, 3, 0xC0FF8000);",
     Converts::kPart},
    {"gblit", "rc_set(rc, 30, 20, 70, 60); gblit(0, rc, 2, 0, 0, 300); rc_set(rc, 150, 90, 190, 130); gblit(0, rc, 2, 0, 0, 0);",
     Converts::kPart},
    {"gblita", "bp[0] = BLT_SOURCE_ALPHA | 0xFF0000; rc_set(rc, 80, 10, 100, 40); gblita(0, rc, 2, 0, bp, 100);",
     Converts::kPart},
    {"gblit with a mask",
     "galloc(3, 9, 7, 8); gclear(3, 0, 0x1000080); gattach(2, 3); bp[0] = BLT_SOURCE_ALPHA | 0xFF0000; "
     "rc_set(rc, 30, 20, 70, 60); gblit(0, rc, 2, 0, bp, 300); gcopy(0, 100, 50, 2, 0, bp); gdetach(2);",
     Converts::kPart},
    {"gblit masked by the page", "gattach(1, 0); bp[0] = BLT_RULE | 0x40100000; rc_set(rc, 90, 8, 130, 40); "
     "gblit(0, rc, 1, rc, bp, 0); gdetach(1);", Converts::kPart},
    // Filters and effects: each reports the destination it was cut to. Most areas reach one pixel
    // past a tile's border, so that a report one pixel short leaves a tile stale.
    {"blur into the page",
     "rc_set(rc, 0, 0, 34, 34); blur(0, 31, 31, 1, rc, 3); blur(0, 95, 63, 1, rc, -2); blur(0, 130, 5, 2, 0, 0);",
     Converts::kPart},
    {"blur of the page in place", "rc_set(rc, 31, 31, 65, 65); blur(0, 31, 31, 0, rc, 4); blur(0, 31, 31, 0, rc, -4);",
     Converts::kPart},
    {"mosaic into the page", "rc_set(rc, 0, 0, 34, 34); mosaic(0, 31, 31, 1, rc, 4, 3); mosaic(0, 95, 63, 1, rc, 1, 1);",
     Converts::kPart},
    {"mosaic of the whole page inside a clip",
     "rc_set(rc, 31, 31, 65, 65); gclip(0, rc); mosaic(0, 0, 0, 0, 0, 5, 5); gclip(0, 0);", Converts::kPart},
    {"smooth into the page",
     "rc_set(rc, 31, 31, 65, 65); smooth(0, rc, 2, 0, -1); rc_set(rc, 140, 80, 200, 120); rc_set(rc2, 0, 0, 40, 40); "
     "smooth(0, rc, 1, rc2, 0x00102030);", Converts::kPart},
    {"smooth of the page onto itself", "rc_set(rc, 10, 10, 40, 40); rc_set(rc2, 95, 31, 129, 65); smooth(0, rc2, 0, rc, -1);",
     Converts::kPart},
    {"freemap into the page",
     "pts[0] = 40; pts[1] = 31; pts[2] = 31; pts[3] = 60; pts[4] = 64; pts[5] = 64; pts[6] = 60; pts[7] = 35; "
     "freemap(0, pts, 2, 0, -1);", Converts::kPart},
    {"freemap partly off the page",
     "pts[0] = 140; pts[1] = -20; pts[2] = 120; pts[3] = 30; pts[4] = 190; pts[5] = 110; pts[6] = 175; pts[7] = 70; "
     "freemap(0, pts, 1, 0, 0x000000);", Converts::kPart},
    {"rotate", "rc_set(rc, 31, 31, 65, 65); rotate(0, rc, 2, 0, 300, -1); rc_set(rc, 100, 50, 140, 90); "
     "rotate(0, rc, 0, rc, 700, -1);", Converts::kPart},
    {"tiled", "rc_set(rc, 95, 31, 129, 65); tiled(0, rc, 2, 0, 100, 0x18000);", Converts::kPart},
    {"gradation", "rc_set(rc, 0, 0, 34, 34); gradation(0, 31, 31, 1, rc); gradation(0, 95, 31, 0, rc);", Converts::kPart},
    {"scroll", "rc_set(rc, 31, 31, 65, 65); scroll(0, rc, 3, 2);", Converts::kPart},
    {"noise", "rc_set(rc, 95, 31, 129, 65); noise(0, rc, 100);", Converts::kPart},
    {"slice", "rc_set(rc, 31, 31, 65, 65); slice(0, rc, 128);", Converts::kPart},
    {"monotone", "rc_set(rc, 95, 31, 129, 65); monotone(0, rc, 0x102030, 0xF0E0D0);", Converts::kPart},
    {"fire", "rc_set(rc, 31, 31, 65, 66); fire(0, rc); fire(0, rc);", Converts::kPart},
    {"ef_init", "rc_set(rc, 25, 25, 65, 65); ef_init(0, 0, rc, 1, 0); ef_info(0, info); ef_free(0);", Converts::kNothing},
    {"effects onto the page",
     "rc_set(rc, 25, 25, 65, 65); ef_init(0, 0, rc, 1, 0); ef_whirl(0, 2); ef_rotate(0, 40, 30, 0x14000, 100); "
     "ef_land(0, 100, 10, 200); ef_ball(0, 40, 100, 200); ef_raster(0, 3, 16, 4); ef_blob(0, 3, 3, 2, 100); "
     "ef_water(0); ef_copy(0); ef_free(0);", Converts::kPart},
    {"effects over two frames",
     "rc_set(rc, 25, 25, 65, 65); ef_init(0, 0, rc, 1, 0); rc_set(rc, 97, 33, 137, 65); ef_init(1, 0, rc, 0, 0); "
     "ef_whirl(0, 1); update(0); ef_raster(1, 0, 16, 3); ef_free(0); ef_free(1);", Converts::kPart},
    // The 3D renderer reports the box of the spans it drew.
    {"p3d_init", "p3d_init(0, 256.0, 1.0, 0.0); p3d_uninit();", Converts::kNothing},
    {"3D onto the page",
     "p3d_init(0, 320.0, 1.0, 0.0); m = p3d_load(\"square.p3m\"); mat[0] = 0xFF8040; p3d_material(m, 0, mat); "
     "p3d_env(1.0, 1.0, 1.0); p3d_clear(); pos[0] = 0.53125; pos[1] = 0.46875; pos[2] = 10.0; p3d_setobj(m, pos, ang); "
     "p3d_render(); p3d_clear(); mat[1] = p3d_tex(2); mat[2] = 4; p3d_material(m, 0, mat); pos[0] = -0.53125; "
     "pos[1] = -0.46875; p3d_setobj(m, pos, ang); p3d_render(); p3d_uninit();", Converts::kPart},
    // Palettes: a 32-bit page has no colour table.
    {"gsetpal on the page", "gsetpal(0, 0, 4, pal);", Converts::kNothing},
    // Writers that cannot say where they write: correct, converted whole.
    {"ginfo hands the pixels to the script", "ginfo(0, info);", Converts::kWhole},
};
// clang-format on

// A DIFF image of the page's depth: a 12 x 3 area, two runs per row.
std::string DiffImage() {
  std::string d = "DIFF";
  auto le32 = [&](int32_t v) {
    for (int i = 0; i < 4; ++i) d += static_cast<char>(v >> (8 * i));
  };
  le32(0), le32(0), le32(32), le32(0), le32(0), le32(12), le32(3);
  for (int row = 0; row < 3; ++row) {
    d += '\x02';             // skip 2
    d += '\0', d += '\x05';  // 4 pixels
    d += std::string(16, static_cast<char>(0x40 + row));
    d += '\x03';
    d += '\0', d += '\x04';  // 3 pixels
    d += std::string(12, static_cast<char>(0xC0 - row));
    d += '\0', d += '\0';  // next row
  }
  d += '\0', d += '\x01';
  return d;
}

class ViewReadsTest : public DisplayTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    g_screen_width = kW;
    g_screen_height = kH;
    MakeFrame(100, 50, kW, kH);
    if (GetParam()) {
      g_direct3d = 0;
      g_view_hwnd = MakeViewWindow("VIEW_READS_VIEW");
      ASSERT_NE(g_view_hwnd, nullptr);
      InitDirectDraw();
    } else {
      ASSERT_EQ(InitDirect3D(), 1);
    }
    ASSERT_NE(PresenterImage(), nullptr);
    g_file_system = 3;  // loose files
    ASSERT_EQ(StartScriptRuntime(), 1);
    SetGlyphProvider(&box_font::kProvider);
    std::ifstream header(std::string(ENGINE_SOURCE_DIR) + "/scripts/include/builtins.h", std::ios::binary);
    std::stringstream text;
    text << header.rdbuf();
    std::ofstream(scratch_.path() / "builtins.h", std::ios::binary) << text.str();
    std::ofstream(scratch_.path() / "patch.dif", std::ios::binary) << DiffImage();
    // A square of side 2 facing the camera.
    const std::vector<uint8_t> model = p3dtest::ModelBytes(2.0f, {-1, 1, 0, 1, 1, 0, 1, -1, 0, -1, -1, 0},
                                                           {p3dtest::Face(0, 1, 2), p3dtest::Face(0, 2, 3)});
    std::ofstream(scratch_.path() / "square.p3m", std::ios::binary)
        .write(reinterpret_cast<const char*>(model.data()), static_cast<std::streamsize>(model.size()));
    saved_dir_ = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(HostPathToEngine(scratch_.path().string())));
  }
  void TearDown() override {
    SetCurrentDir(saved_dir_);
    SetGlyphProvider(nullptr);
    StopScriptRuntime();
    DisplayTest::TearDown();
  }

  // Texels whose colour differs from a whole conversion of the view page.
  // Looked up without a mark: the check must not change what the next update does.
  static int Stale() { return StaleTexels(g_plane_table[g_view_page].plane, PresenterImage()); }

  // Runs body as main's statements, then update(0).
  script_log::Outcome RunBody(const char* body) {
    std::ofstream(scratch_.path() / "case.c", std::ios::binary)
        << "#include \"builtins.h\"\n"
           "int rc[4];\nint rc2[4];\nint pts[8];\nint bp[3];\nint pal[4];\nint info[6];\nFONTDESC fd;\n"
           "float pos[3];\nfloat ang[3];\nint mat[3];\nvoid* m;\n"
           "int main() {\n  int i;\n  int n;\n  fd.height = 8;\n  "
        << body << "\n  update(0);\n  return 0;\n}\n";
    return script_log::Run(scratch_.path().string() + "/", "case.c");
  }

  test_support::ScratchDir scratch_{"view_reads"};
  std::string saved_dir_;
};

TEST_P(ViewReadsTest, ScriptsOnTheViewPageMatchAWholeConversion) {
  // Pages of 24, 16 and 8 bits take other paths through most writers, and some writers draw
  // nothing there: each case must still leave the image equal to a whole conversion, and none may
  // convert more than it did at 32 bits.
  for (const int depth : {32, 24, 16, 8}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(depth) + " bits");
      PatternedPlane(0, kW, kH, depth, 1);
      PatternedPlane(1, kW, kH, depth, 2);
      PatternedPlane(2, 9, 7, depth, 3);
      // The page converted and its changes known before the script.
      ASSERT_EQ(UpdateScreen(nullptr), 1);
      ASSERT_EQ(UpdateScreen(nullptr), 1);
      ASSERT_EQ(Stale(), 0);
      g_upload_record = UploadRecord{};
      const script_log::Outcome out = RunBody(c.body);
      ASSERT_EQ(out.status, kRunReturned);
      EXPECT_EQ(Stale(), 0);
      const RECT& r = g_upload_record.rect;
      const int64_t last = int64_t{r.right - r.left} * (r.bottom - r.top);
      switch (c.converts) {
        case Converts::kNothing: EXPECT_EQ(g_upload_record.uploads, 0); break;
        case Converts::kPart:
          if (depth == 32) {
            EXPECT_GE(g_upload_record.uploads, 1);
          }
          EXPECT_LT(last, kW * kH / 2);
          break;
        case Converts::kWhole:
          EXPECT_EQ(g_upload_record.uploads, 1);
          EXPECT_EQ(last, kW * kH);
          break;
      }
    }
  }
}

// An 8-bit page is shown through the screen palette: pal_change converts it whole, with its new
// colours, and leaves deeper pages alone.
TEST_P(ViewReadsTest, APaletteChangeConvertsAnEightBitPageWhole) {
  for (const int depth : {8, 32}) {
    SCOPED_TRACE(depth);
    PatternedPlane(0, kW, kH, depth, 5);
    ASSERT_EQ(UpdateScreen(nullptr), 1);
    ASSERT_EQ(UpdateScreen(nullptr), 1);
    g_upload_record = UploadRecord{};
    const script_log::Outcome out = RunBody("for (i = 0; i < 256; i++) pal_set(i, i * 0x010203); pal_change();");
    ASSERT_EQ(out.status, kRunReturned);
    EXPECT_EQ(Stale(), 0);
    if (depth == 8) {
      EXPECT_EQ(g_upload_record.uploads, 1);
      EXPECT_EQ(g_upload_record.rect.right * g_upload_record.rect.bottom, kW * kH);
    } else {
      EXPECT_EQ(g_upload_record.uploads, 0);
    }
  }
}

// The comparison above sees a write that goes unreported: a writer that skipped its report would
// leave the staging image stale.
TEST_P(ViewReadsTest, AnUnreportedWriteLeavesTheImageStale) {
  Plane* page = PatternedPlane(0, kW, kH, 32, 4);
  ASSERT_EQ(UpdateScreen(nullptr), 1);
  ASSERT_EQ(UpdateScreen(nullptr), 1);
  {
    PageChangeReport report;  // claims to report, and does not
    std::memset(GetPixelAddress(GetPlane(0), 40, 50), 0x5A, 4 * 20);
  }
  ASSERT_EQ(UpdateScreen(nullptr), 1);
  EXPECT_EQ(Stale(), 20);
  NotePageChange(page, RECT{40, 50, 60, 51});
  ASSERT_EQ(UpdateScreen(nullptr), 1);
  EXPECT_EQ(Stale(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ViewReadsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gdi" : "D3D"; });

}  // namespace
