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

}  // namespace
