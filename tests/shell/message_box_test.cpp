// The engine's own message box on a real window (runs only with a display; the test script runs
// the suite under a virtual one): Japanese text drawn with the engine's fonts, placement, and
// the keyboard answering it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/keys.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "tests/support/real_display.h"
#include "tests/support/wait_until.h"
#include "shell/message_box.h"
#include "shell/ui_text.h"

namespace {

// "ファイルが見つかりません" / "エラー"
const char kText[] = "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
const char kCaption[] = "\x83\x47\x83\x89\x81\x5B";

class EngineMessageBoxTest : public RealDisplayFixture {
 protected:
  void SetUp() override {
    RealDisplayFixture::SetUp();
    if (!started_) return;
    SetMessageBoxDrawer(ShowEngineMessageBox);
  }
  void TearDown() override {
    SetMessageBoxDrawer(nullptr);
    if (started_) PlatformTerm();
    RealDisplayFixture::TearDown();
  }
};

struct Seen {
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  PlatformRect outer{};
};

// Waits for the box to be painted, notes what it shows and where, then presses the keys.
void AnswerWithKeys(const std::vector<int>& keys, Seen* seen, std::atomic<bool>* done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  WindowHandle box = nullptr;
  while (std::chrono::steady_clock::now() < end) {
    box = FindWindowByClass(kEngineMessageBoxClass);
    if (box && SnapshotEngineMessageBox(&seen->pixels, &seen->width, &seen->height)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (box) {
    GetWindowOuterRect(box, &seen->outer);
    for (int vk : keys) {
      PlatformEvent e;
      e.window = box;
      e.vk = vk;
      e.kind = PEV_KEY_DOWN;
      InjectPlatformEvent(e);
      e.kind = PEV_KEY_UP;
      InjectPlatformEvent(e);
    }
  }
  *done = true;
}

TEST_F(EngineMessageBoxTest, ShowsJapaneseTextCentredAndAnswersFromTheKeyboard) {
  WindowCreateInfo info;
  info.class_name = "BOX_OWNER";
  info.title = "owner";
  info.x = 60;
  info.y = 40;
  info.client_width = 500;
  info.client_height = 360;
  info.proc = DefWindowProc;
  WindowHandle owner = CreatePlatformWindow(info);
  ASSERT_NE(owner, nullptr);

  struct Case {
    uint32_t flags;
    std::vector<int> keys;
    int answer;
    bool owned;
  };
  const Case cases[] = {
      {MB_YESNOCANCEL | MB_ICONQUESTION, {VK_RIGHT, VK_RETURN}, IDNO, false},
      {MB_YESNOCANCEL, {VK_TAB, VK_TAB, VK_SPACE}, IDCANCEL, true},
      {MB_YESNO | MB_DEFBUTTON2, {VK_RETURN}, IDNO, true},
      {MB_YESNO, {'Y'}, IDYES, false},
      {MB_YESNO, {VK_ESCAPE, 'N'}, IDNO, false},  // no Cancel button: Esc does nothing
      {MB_OKCANCEL | MB_ICONWARNING, {VK_ESCAPE}, IDCANCEL, true},
      {MB_OK | MB_ICONERROR, {VK_ESCAPE}, IDOK, false},
      {MB_ABORTRETRYIGNORE, {VK_ESCAPE, 'I'}, IDIGNORE, true},  // no Cancel button: Esc does nothing
      {MB_RETRYCANCEL | MB_ICONWARNING, {'R'}, IDRETRY, false},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, {VK_ESCAPE}, IDCANCEL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    std::atomic<int> answer{-1};
    std::atomic<bool> driven{false};
    Seen seen;
    // Asked from another thread, as scripts ask: the UI thread shows it while serving requests.
    std::thread asker([&] { answer = ShowMessageBox(c.owned ? owner : nullptr, kText, kCaption, c.flags); });
    std::thread driver(AnswerWithKeys, c.keys, &seen, &driven);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((answer == -1 || !driven) && std::chrono::steady_clock::now() < end) {
      Message m;
      while (PeekMessage(&m, true)) DispatchMessage(m);
      WaitMessage(10);
    }
    asker.join();
    driver.join();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(FindWindowByClass(kEngineMessageBoxClass), nullptr);  // closed
    ASSERT_GT(seen.width, 0);

    // The text is drawn with the engine's font at its place: the same glyphs as drawn here.
    PixelBuffer expected;
    expected.Resize(seen.width, seen.height, 0xF4F4F4);
    UiFont font(kUiFace, 16);
    ASSERT_TRUE(font.ok());
    const int x = 16 + ((c.flags & 0xF0) ? 48 : 0);
    const int y = 16 + ((c.flags & 0xF0) ? (32 - 20) / 2 : 0);
    std::u32string text = SjisToCodePoints(kText);
    EXPECT_EQ(text, U"ファイルが見つかりません");
    font.Draw(&expected, x, y, text, 0x101010);
    int ink = 0, mismatched = 0;
    for (int py = y; py < y + 20; ++py) {
      for (int px = x; px < x + font.Measure(text); ++px) {
        uint32_t want = expected.pixels[static_cast<size_t>(py) * seen.width + px];
        ink += want != 0xF4F4F4;
        mismatched += seen.pixels[static_cast<size_t>(py) * seen.width + px] != want;
      }
    }
    EXPECT_GT(ink, 200);
    EXPECT_EQ(mismatched, 0);

    // Centred on the owner when there is one, else on the screen.
    PlatformRect area{};
    if (c.owned) {
      ASSERT_TRUE(GetWindowOuterRect(owner, &area));
    } else {
      int sw = 0, sh = 0;
      GetScreenSize(&sw, &sh);
      area = PlatformRect{0, 0, sw, sh};
    }
    EXPECT_NEAR((seen.outer.left + seen.outer.right) / 2, (area.left + area.right) / 2, 2);
    EXPECT_NEAR((seen.outer.top + seen.outer.bottom) / 2, (area.top + area.bottom) / 2, 2);
  }
  DestroyPlatformWindow(owner);
}

// Where the glyphs of `text`, drawn as the box draws a line at x = 16, appear in the picture: the
// row of their cell's top, or -1.
int RowShowing(const std::vector<uint32_t>& pixels, int width, int height, std::u32string_view text) {
  UiFont font(kUiFace, 16);
  PixelBuffer line;
  line.Resize(font.Measure(text), 20, 0xF4F4F4);
  font.Draw(&line, 0, 0, text, 0x101010);
  for (int y = 0; y + line.height <= height; ++y) {
    bool same = true;
    for (int ly = 0; ly < line.height && same; ++ly)
      for (int lx = 0; lx < line.width && same; ++lx)
        same = pixels[static_cast<size_t>(y + ly) * width + 16 + lx] ==
               line.pixels[static_cast<size_t>(ly) * line.width + lx];
    if (same) return y;
  }
  return -1;
}

TEST_F(EngineMessageBoxTest, LongTextFitsTheScreenAndScrollsToItsEnd) {
  int sw = 0, sh = 0;
  GetScreenSize(&sw, &sh);
  for (size_t size : {10000u, 50000u}) {
    SCOPED_TRACE(size);
    // Lines of "あ" that wrap, a line break now and then, and a last line that says END.
    std::string text;
    while (text.size() < size) text += text.size() % 300 == 298 ? "\n" : "\x82\xA0";
    text += "\nEND";
    std::atomic<int> answer{-1};
    std::thread asker([&] { answer = ShowMessageBox(nullptr, text.c_str(), kCaption, MB_OK); });
    Seen top, end;
    std::atomic<bool> driven{false};
    std::thread driver([&] {
      WindowHandle box = nullptr;
      test_support::WaitUntil([&] {
        box = FindWindowByClass(kEngineMessageBoxClass);
        return box && SnapshotEngineMessageBox(&top.pixels, &top.width, &top.height);
      });
      if (box) {
        GetWindowOuterRect(box, &top.outer);
        PlatformEvent e;
        e.window = box;
        for (int vk : {VK_END, VK_RETURN}) {
          e.vk = vk;
          e.kind = PEV_KEY_DOWN;
          InjectPlatformEvent(e);
          e.kind = PEV_KEY_UP;
          InjectPlatformEvent(e);
          if (vk == VK_END) {
            test_support::WaitUntil([&] {
              return SnapshotEngineMessageBox(&end.pixels, &end.width, &end.height) && end.pixels != top.pixels;
            });
          }
        }
      }
      driven = true;
    });
    test_support::WaitUntil(
        [&] {
          Message m;
          while (PeekMessage(&m, true)) DispatchMessage(m);
          WaitMessage(10);
          return answer != -1 && driven;
        },
        std::chrono::seconds(60));
    asker.join();
    driver.join();
    EXPECT_EQ(answer, IDOK);
    // The engine's own box, wholly on the screen (so its button is too).
    ASSERT_GT(top.width, 0) << "not the engine's box";
    EXPECT_GE(top.outer.left, 0);
    EXPECT_GE(top.outer.top, 0);
    EXPECT_LE(top.outer.right, sw);
    EXPECT_LE(top.outer.bottom, sh);
    EXPECT_LE(top.height, sh);
    // The end of the text is not shown at first; End scrolls to it.
    EXPECT_EQ(RowShowing(top.pixels, top.width, top.height, U"END"), -1);
    ASSERT_EQ(end.width, top.width);
    EXPECT_GT(RowShowing(end.pixels, end.width, end.height, U"END"), 0);
  }
}

}  // namespace
