// Alt+Enter on an X server without a window manager: nobody honours the full-screen request, so
// the window keeps its size, and the page must still fill it as before (the scaled presenter) or
// sit centred in it (the 1:1 presenter of GDI mode) rather than be laid out for the whole desktop
// and cut off.
#include "tests/real_input/x_session.h"

namespace real_input {
namespace {

const char* Title(bool gdi) { return gdi ? "Switched GDI" : "Switched"; }

// A resizable window keeps the page's shape (FixedAspectRatio, on by default) through its size limits.
std::string Config(bool gdi, bool resizable) {
  return std::string("[General]\r\nTitle=") + Title(gdi) +
         "\r\nInheritance=0\r\nFileSystem=3\r\nMultiInstance=1\r\n"
         "[Screen]\r\nWidth=320\r\nHeight=240\r\n[System]\r\nDirectSound=0\r\nDirect3D=" +
         (gdi ? "0" : "1") + "\r\n[Window]\r\nRestoreBounds=0\r\nResize=" + (resizable ? "1" : "0") +
         "\r\n[Option]\r\nConfirmation=0\r\n[Script]\r\nLoad=scripts\\main.c\r\n";
}

// Four quadrants of their own colour, shown again every frame; "state.txt" says whether the game
// is in full screen as the scripts see it.
const char kScript[] =
    "char text[16];\n"
    "int main() {\n"
    "  void* f; int full; int shown;\n"
    "  gfill(0, 0, 0, 160, 120, 0xFFFF0000);\n"
    "  gfill(0, 160, 0, 160, 120, 0xFF00FF00);\n"
    "  gfill(0, 0, 120, 160, 120, 0xFF0000FF);\n"
    "  gfill(0, 160, 120, 160, 120, 0xFFFFFF00);\n"
    "  shown = -1;\n"
    "  while (1) {\n"
    "    update(0);\n"
    "    full = getsystem(\"fullscreen\");\n"
    "    if (full != shown) {\n"
    "      shown = full;\n"
    "      sprintf(text, \"full %d\", full);\n"
    "      f = fopen(\"state.txt\", \"w\"); fputs(text, f); fclose(f);\n"
    "    }\n"
    "    sleep(20);\n"
    "  }\n"
    "  return 0;\n"
    "}\n";

constexpr long kQuadrants[2][2] = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFF00}};

// Whether the window shows the 4:3 page as it should in a window of the size it really has: the
// largest centred area of the page's shape (scaled), or the page at its own size in the middle
// (GDI), each quadrant's middle in its colour.
bool ShowsPage(const XServer& x, Window w, bool gdi, std::string* seen) {
  const Rect r = x.Geometry(w);
  if (r.width <= 0 || r.height <= 0) return false;
  int vw = r.width, vh = r.width * 3 / 4;
  if (vh > r.height) vh = r.height, vw = r.height * 4 / 3;
  if (gdi) vw = 320, vh = 240;
  const int vx = (r.width - vw) / 2, vy = (r.height - vh) / 2;
  *seen = std::to_string(r.width) + "x" + std::to_string(r.height) + ":";
  bool all = true;
  for (int qy = 0; qy < 2; ++qy)
    for (int qx = 0; qx < 2; ++qx) {
      const long got = x.Pixel(w, vx + vw * (2 * qx + 1) / 4, vy + vh * (2 * qy + 1) / 4);
      char hex[16];
      snprintf(hex, sizeof hex, " %06lx", got);
      *seen += hex;
      all = all && got == kQuadrants[qy][qx];
    }
  return all;
}

void AltEnter(const XServer& x) {
  x.Key(XK_Alt_L, true);
  x.Key(XK_Return, true);
  x.Key(XK_Return, false);
  x.Key(XK_Alt_L, false);
}

// The window titled `title` anywhere below `under` (a window manager puts it inside its frame).
Window FindClient(Display* d, Window under, const std::string& title) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name != nullptr) {
      XWindowAttributes a;
      if (title == name && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) found = children[i];
      XFree(name);
    }
    if (found == 0) found = FindClient(d, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

// A window manager of the server's own, ended with the test.
class WindowManager {
 public:
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Start(const XServer& x, const char* program) {
    const std::string display = "DISPLAY=" + x.name();
    char* envp[] = {const_cast<char*>(display.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    char* argv[] = {const_cast<char*>(program), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    const bool started = posix_spawnp(&pid_, program, &actions, nullptr, argv, envp) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) pid_ = 0;
    // Running once it names its check window on the root.
    const Atom check = XInternAtom(x.display(), "_NET_SUPPORTING_WM_CHECK", False);
    return started && WaitFor([&] {
             Atom type = 0;
             int format = 0;
             unsigned long items = 0, after = 0;
             unsigned char* data = nullptr;
             XGetWindowProperty(x.display(), x.root(), check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                                &data);
             if (data) XFree(data);
             return items == 1;
           });
  }

 private:
  pid_t pid_ = 0;
};

class FullScreenTest : public RealInputTest {
 protected:
  // Alt+Enter there and back. The state file changes when the game asks, a window manager's answer
  // comes after it: each way waits for the window's size as well, full_width x full_height in full
  // screen and 320 x 240 back in the window, and for the page shown in it.
  void SwitchThereAndBack(bool gdi, int full_width, int full_height, bool resizable = false) {
    SCOPED_TRACE(std::string(gdi ? "GDI" : "Direct3D") + (resizable ? ", resizable" : ""));
    Game game(dir_ / (std::string(gdi ? "gdi" : "d3d") + (resizable ? "_resizable" : "")), Config(gdi, resizable),
              kScript);
    EXPECT_TRUE(game.Start(x_.name()));
    Window frame = 0;
    auto shows_page = [&](int width, int height, std::string* seen) {
      frame = FindClient(x_.display(), x_.root(), Title(gdi));
      if (frame == 0 || !ShowsPage(x_, frame, gdi, seen)) return false;
      const Rect r = x_.Geometry(frame);
      return r.width == width && r.height == height;
    };
    std::string seen;
    EXPECT_TRUE(WaitFor([&] { return shows_page(320, 240, &seen) && x_.Focus() == frame; })) << seen;
    EXPECT_TRUE(WaitFor([&] { return ReadFile(game.Path("state.txt")) == "full 0"; }));

    AltEnter(x_);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(game.Path("state.txt")) == "full 1"; }));
    EXPECT_TRUE(WaitFor([&] { return shows_page(full_width, full_height, &seen); })) << "in full screen " << seen;

    AltEnter(x_);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(game.Path("state.txt")) == "full 0"; }));
    EXPECT_TRUE(WaitFor([&] { return shows_page(320, 240, &seen); })) << "back in the window " << seen;
    game.Stop();
  }
};

// Nobody answers the request: the window keeps its size and the page still fills it (or sits in
// its middle in GDI mode).
TEST_F(FullScreenTest, AnUnansweredSwitchKeepsThePageInTheWindow) {
  for (bool gdi : {false, true}) SwitchThereAndBack(gdi, 320, 240);
}

// A window manager covers the screen with the window, and the page is letterboxed across it (or
// centred at its own size in GDI mode). A resizable window's limits, which keep its shape, do not
// hold it back: the screen is not of the page's shape.
TEST_F(FullScreenTest, AnsweredByAWindowManagerTheWindowCoversTheScreen) {
  WindowManager wm;
  if (!wm.Start(x_, "openbox")) GTEST_SKIP() << "no openbox here";
  for (bool resizable : {false, true})
    for (bool gdi : {false, true}) SwitchThereAndBack(gdi, XServer::kWidth, XServer::kHeight, resizable);
}

}  // namespace
}  // namespace real_input
