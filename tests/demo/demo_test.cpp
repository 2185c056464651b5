// The bundled demo, laid out as tools/demo_setup.sh lays it out, run in-process: driven through
// its screens with keys, each screen compared with a stored screenshot, and a tour run that steps
// through every screen on its own and ends. With a display the frame is a real window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "graphics/display/presenter.h"
#include "platform/encoding.h"
#include "platform/keys.h"
#include "platform/window.h"
#include "png_io.h"
#include "core/config.h"
#include "shell/debug_output.h"
#include "shell/engine_main.h"
#include "shell/frame_window.h"
#include "core/shell_hooks.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wait_until.h"

namespace demo_test {
namespace {

constexpr int kScreens = 8;
constexpr auto kPatience = std::chrono::seconds(60);

void SetEnv(const char* name, const std::string& value, std::vector<std::pair<std::string, std::string>>* saved) {
  const char* old = std::getenv(name);
  saved->push_back({name, old ? old : std::string("\x01")});
  setenv(name, value.c_str(), 1);
}

// The first kept line at or after index `from` that starts with prefix (UTF-8), or -1.
int FindLine(const std::vector<std::string>& lines, const std::string& prefix, size_t from) {
  for (size_t i = from; i < lines.size(); ++i)
    if (SjisToUtf8(lines[i]).rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

int FindLine(const std::string& prefix, size_t from) { return FindLine(CopyDebugLines(), prefix, from); }

int WaitForLine(const std::string& prefix, size_t from) {
  auto end = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    int i = FindLine(prefix, from);
    if (i >= 0 || std::chrono::steady_clock::now() > end) return i;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Key(int vk, bool down) {
  PlatformEvent e;
  e.kind = down ? PEV_KEY_DOWN : PEV_KEY_UP;
  e.window = g_frame_hwnd;
  e.vk = vk;
  InjectPlatformEvent(e);
}

// What the frame shows, reduced to half size by 2 x 2 averages (the references are stored so).
RgbImage CaptureScreen() {
  RgbImage out;
  LockD3DPresenter();
  const uint32_t* px = g_d3d_texture;
  const int w = g_screen_width, h = g_screen_height;  // the staging image is the page's size
  if (px && w > 1 && h > 1) {
    out.width = w / 2;
    out.height = h / 2;
    out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        for (int c = 0; c < 3; ++c) {
          const int shift = 16 - 8 * c;  // red, green, blue
          int sum = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
              sum += (px[static_cast<size_t>(2 * y + dy) * w + 2 * x + dx] >> shift) & 0xFF;
          out.rgb[(static_cast<size_t>(y) * out.width + x) * 3 + c] = static_cast<uint8_t>((sum + 2) / 4);
        }
      }
    }
  }
  UnlockD3DPresenter();
  return out;
}

// Pixels whose channels differ by more than 40 from the reference; text may differ a little with
// the font files, so a few per cent may.
double DifferingShare(const RgbImage& a, const RgbImage& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 1.0;
  size_t differing = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(a.rgb[i + c] - b.rgb[i + c]) > 40) {
        differing++;
        break;
      }
    }
  }
  return static_cast<double>(differing) / (a.rgb.size() / 3);
}

struct Step {
  int vk;      // 0: the screen shown at start
  int screen;  // 1..8
};

struct Driver {
  std::thread thread;
  std::vector<Step> steps;
  std::vector<RgbImage> shots;
  std::vector<std::string> failures;
  bool tour = false;
  int frames_after = 0;  // new pictures to wait for after the last step, the last one kept as a shot
};
Driver* g_driver = nullptr;

// Other tests' windows on the same display may take the keyboard focus, and the frame reads no
// keys without it: each press says the frame has the focus first, and is repeated until the demo
// shows that it was seen.
void Focus() {
  PlatformEvent focus;
  focus.kind = PEV_FOCUS_GAINED;
  focus.window = g_frame_hwnd;
  InjectPlatformEvent(focus);
}

int PressUntilLine(int vk, const std::string& prefix, size_t from) {
  auto end = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    Focus();
    Key(vk, true);
    auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int line = -1, any = -1;
    while (any < 0 && std::chrono::steady_clock::now() < retry) {
      // One copy of the lines for both looks: the wanted line may come between two copies.
      const std::vector<std::string> lines = CopyDebugLines();
      line = FindLine(lines, prefix, from);
      // Another screen means the press was seen and led elsewhere: no second press then.
      any = line >= 0 ? line : FindLine(lines, "screen ", from);
      if (any < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Key(vk, false);
    if (any >= 0 || std::chrono::steady_clock::now() > end) return line;
  }
}

void Drive(Driver* d) {
  Focus();
  size_t from = 0;
  for (const Step& s : d->steps) {
    std::string prefix = "screen " + std::to_string(s.screen) + ":";
    int line = s.vk ? PressUntilLine(s.vk, prefix, from) : WaitForLine(prefix, from);
    if (line < 0) {
      d->failures.push_back("no \"" + prefix + "\" line");
      break;
    }
    from = static_cast<size_t>(line) + 1;
    d->shots.push_back(CaptureScreen());
  }
  if (d->frames_after > 0 && d->failures.empty()) {
    RgbImage last = d->shots.back();
    int seen = 0;
    const bool changing = test_support::WaitUntil(
        [&] {
          RgbImage now = CaptureScreen();
          if (now.rgb != last.rgb) {
            seen++;
            last = std::move(now);
          }
          return seen >= d->frames_after;
        },
        kPatience);
    if (!changing) d->failures.push_back("the picture stopped changing");
    d->shots.push_back(last);
  }
  if (d->tour && d->failures.empty()) return;
  if (!d->tour && PressUntilLine(VK_ESCAPE, "Demo ended.", from) >= 0) return;
  if (!d->tour) d->failures.push_back("Esc did not end the demo");
  // Never leave the engine running: close its window.
  PostMessage(g_frame_hwnd, WM_CLOSE, 0, 0);
}

void StartDriver(void*) { g_driver->thread = std::thread(Drive, g_driver); }

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string cmd = "bash '" ENGINE_SOURCE_DIR "/tools/demo_setup.sh' '" + dir_ + "/game' '" ENGINE_BINARY_DIR "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "tools/demo_setup.sh failed (are engine, demoassets and arcpack built?)";
    SetEnv("HOME", dir_ + "/home", &saved_env_);
    SetEnv("XDG_RUNTIME_DIR", dir_, &saved_env_);
    if (!std::getenv("SDL_AUDIODRIVER")) SetEnv("SDL_AUDIODRIVER", "dummy", &saved_env_);
    saved_cwd_ = std::filesystem::current_path();
    SetShellExecutablePath((dir_ + "/game/demo").c_str());
    ClearDebugLines();  // lines of an earlier run in this process
  }
  void TearDown() override {
    SetShellStartedHook(nullptr, nullptr);
    SetShellExecutablePath(nullptr);
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
      if (it->second == "\x01") {
        unsetenv(it->first.c_str());
      } else {
        setenv(it->first.c_str(), it->second.c_str(), 1);
      }
    }
    std::filesystem::current_path(saved_cwd_);
    if (HasFailure()) {
      std::fprintf(stderr, "demo test files kept in %s\n", dir_.c_str());
      scratch_.Keep();
    }
  }

  // The demo's own configuration with the test's settings (a key counts in the first section
  // of its name only, so they replace the shipped values in place).
  void Configure(int still, int tour) {
    std::string path = dir_ + "/game/demo.cfg";
    std::ifstream in(path, std::ios::binary);
    std::string cfg((std::istreambuf_iterator<char>(in)), {});
    auto replace = [&cfg](const std::string& from, const std::string& to) {
      size_t at = cfg.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      cfg.replace(at, from.size(), to);
    };
    replace("[General]", "[General]\nMultiInstance=1");
    replace("Confirmation=1", "Confirmation=0");
    replace("Still=0", "Still=" + std::to_string(still));
    replace("Tour=0", "Tour=" + std::to_string(tour));
    std::ofstream(path, std::ios::binary) << cfg;
  }

  int Run(Driver* d) {
    g_driver = d;
    SetShellStartedHook(StartDriver, nullptr);
    int r = EngineMain(0, nullptr);
    if (d->thread.joinable()) d->thread.join();
    g_driver = nullptr;
    return r;
  }

  test_support::ScratchDir scratch_{"demo_test"};
  std::string dir_ = scratch_.path().string();
  std::vector<std::pair<std::string, std::string>> saved_env_;
  std::filesystem::path saved_cwd_;
};

TEST_F(DemoTest, KeysReachEveryScreenAndEachLooksAsStored) {
  const char* display = std::getenv("DISPLAY");
  bool real = display && display[0];
  SetEnv("ENGINE_HEADLESS", real ? "0" : "1", &saved_env_);
  Configure(1, 0);
  Driver d;
  d.steps.push_back({0, 1});
  for (int s = 2; s <= kScreens; ++s) d.steps.push_back({'0' + s, s});
  // Both arrows wrap round. (The demo polls the keys once a frame, so a key is never pressed
  // twice in a row here: a release and a press within one frame would look like a held key.)
  d.steps.push_back({VK_RIGHT, 1});
  d.steps.push_back({VK_LEFT, kScreens});
  EXPECT_EQ(Run(&d), 0);
  for (const std::string& f : d.failures) ADD_FAILURE() << f;
  ASSERT_EQ(d.shots.size(), d.steps.size());

  const char* out = std::getenv("DEMO_REFERENCE_OUT");
  for (size_t i = 0; i < d.shots.size(); ++i) {
    const int screen = d.steps[i].screen;
    const std::string name = "screen" + std::to_string(screen) + ".png";
    if (out && out[0]) {
      if (i < static_cast<size_t>(kScreens)) {
        EXPECT_TRUE(WriteRgbPng(std::string(out) + "/" + name, d.shots[i]));
      }
      continue;
    }
    RgbImage ref;
    ASSERT_TRUE(ReadRgbPng(ENGINE_SOURCE_DIR "/tests/demo/reference/" + name, &ref)) << name;
    double share = DifferingShare(d.shots[i], ref);
    EXPECT_LT(share, 0.03) << name << " after step " << i << ": " << share * 100 << "% of pixels differ";
    if (share >= 0.03) WriteRgbPng(dir_ + "/actual_" + std::to_string(i) + "_" + name, d.shots[i]);
  }
}

// The balls of the sprite screen move every frame; what they leave behind is the backdrop again,
// so after a hundred frames little more of the sprite area differs from the backdrop than the
// sprites themselves cover (about a tenth; a trail of every place they passed covers far more).
TEST_F(DemoTest, MovingSpritesLeaveNoTrail) {
  SetEnv("ENGINE_HEADLESS", "1", &saved_env_);
  Configure(0, 0);
  std::string assets = dir_ + "/assets";
  std::string cmd = "'" ENGINE_BINARY_DIR "/bin/demoassets' '" + assets + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  RgbImage backdrop;
  ASSERT_TRUE(ReadRgbPng(assets + "/backdrop.png", &backdrop));
  Driver d;
  d.steps.push_back({0, 1});
  d.steps.push_back({'2', 2});
  d.frames_after = 100;
  EXPECT_EQ(Run(&d), 0);
  for (const std::string& f : d.failures) ADD_FAILURE() << f;
  ASSERT_EQ(d.shots.size(), 3u);
  const RgbImage& shot = d.shots.back();
  ASSERT_EQ(shot.width * 2, backdrop.width);
  // Page rows 64 to 448: below the hit line, above the key line.
  size_t differing = 0, all = 0;
  for (int y = 32; y < 224; ++y) {
    for (int x = 0; x < shot.width; ++x, ++all) {
      const uint8_t* a = &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
      const uint8_t* b = &backdrop.rgb[(static_cast<size_t>(2 * y) * backdrop.width + 2 * x) * 3];
      for (int c = 0; c < 3; ++c) {
        if (std::abs(a[c] - b[c]) > 40) {
          differing++;
          break;
        }
      }
    }
  }
  double share = static_cast<double>(differing) / all;
  EXPECT_LT(share, 0.15) << share * 100 << "% of the sprite area is not the backdrop";
  if (share >= 0.15) WriteRgbPng(dir_ + "/trail.png", shot);
}

// Every screen on its own for a few frames, then the demo ends: the run the sanitizers check.
TEST_F(DemoTest, TourVisitsEveryScreenAndEnds) {
  SetEnv("ENGINE_HEADLESS", "1", &saved_env_);
  Configure(0, 4);
  Driver d;
  d.tour = true;
  for (int s = 1; s <= kScreens; ++s) d.steps.push_back({0, s});
  EXPECT_EQ(Run(&d), 0);
  for (const std::string& f : d.failures) ADD_FAILURE() << f;
  EXPECT_EQ(d.shots.size(), static_cast<size_t>(kScreens));
  EXPECT_GE(FindLine("Demo ended.", 0), 0);
  for (const std::string& line : CopyDebugLines()) {
    EXPECT_EQ(SjisToUtf8(line).find("cannot"), std::string::npos) << SjisToUtf8(line);
  }
}

}  // namespace
}  // namespace demo_test
