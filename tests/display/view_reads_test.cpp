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
    // Writers that cannot say where they wrote: correct, converted whole.
    {"a filter into the page", "mosaic(0, 10, 10, 1, 0, 4, 4);", Converts::kWhole},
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
    ASSERT_NE(Image(), nullptr);
    g_file_system = 3;  // loose files
    ASSERT_EQ(StartScriptRuntime(), 1);
    SetGlyphProvider(&box_font::kProvider);
    std::ifstream header(std::string(ENGINE_SOURCE_DIR) + "/scripts/include/builtins.h", std::ios::binary);
    std::stringstream text;
    text << header.rdbuf();
    std::ofstream(scratch_.path() / "builtins.h", std::ios::binary) << text.str();
    std::ofstream(scratch_.path() / "patch.dif", std::ios::binary) << DiffImage();
    saved_dir_ = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(HostPathToEngine(scratch_.path().string())));
  }
  void TearDown() override {
    SetCurrentDir(saved_dir_);
    SetGlyphProvider(nullptr);
    StopScriptRuntime();
    DisplayTest::TearDown();
  }

  static const uint32_t* Image() { return g_view_hwnd ? g_gdi_image : g_d3d_texture; }

  static Plane* Patterned(int slot, int w, int h, uint32_t seed) {
    Plane* p = NewPlane(w, h, 32);
    test_support::TestRandom rnd(seed);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 4; ++x) GetRowAddress(p, y)[x] = rnd.Byte();
    ReplaceSlotPlane(static_cast<uint32_t>(slot), p);
    return p;
  }
  // Texels whose colour differs from a whole conversion of the view page.
  // Looked up without a mark: the check must not change what the next update does.
  static int Stale() { return StaleTexels(g_plane_table[g_view_page].plane, Image()); }

  // Runs body as main's statements, then update(0).
  script_log::Outcome RunBody(const char* body) {
    std::ofstream(scratch_.path() / "case.c", std::ios::binary)
        << "#include \"builtins.h\"\n"
           "int rc[4];\nint pts[8];\nint bp[3];\nint pal[4];\nFONTDESC fd;\n"
           "int main() {\n  int i;\n  int n;\n  fd.height = 8;\n  "
        << body << "\n  update(0);\n  return 0;\n}\n";
    return script_log::Run(scratch_.path().string() + "/", "case.c");
  }

  test_support::ScratchDir scratch_{"view_reads"};
  std::string saved_dir_;
};

TEST_P(ViewReadsTest, ScriptsOnTheViewPageMatchAWholeConversion) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Patterned(0, kW, kH, 1);
    Patterned(1, kW, kH, 2);
    Patterned(2, 9, 7, 3);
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
        EXPECT_GE(g_upload_record.uploads, 1);
        EXPECT_LT(last, kW * kH / 2);
        break;
      case Converts::kWhole:
        EXPECT_EQ(g_upload_record.uploads, 1);
        EXPECT_EQ(last, kW * kH);
        break;
    }
  }
}

// The comparison above sees a write that goes unreported: a writer that skipped its report would
// leave the staging image stale.
TEST_P(ViewReadsTest, AnUnreportedWriteLeavesTheImageStale) {
  Plane* page = Patterned(0, kW, kH, 4);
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
