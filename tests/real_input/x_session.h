// What the real-input tests need of an X server: a private virtual one (so the pointer and the
// keyboard focus are this test's alone, whatever else runs beside it), an engine game running on
// it as a player starts it, and the server's own view of windows, focus and pointer. Input goes
// through XTest: the server moves the pointer and presses keys as a real device would.
#pragma once

// Before Xlib: its macros (None, Bool) would break gtest's own names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace real_input {

namespace fs = std::filesystem;

// A whole engine starts under it: the bound only guards a broken build.
template <class Cond>
bool WaitFor(Cond cond) {
  return test_support::WaitUntil(cond, std::chrono::seconds(60));
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// A private Xvfb of 1280 x 1024 and a connection to it; no window manager.
class XServer {
 public:
  static constexpr int kWidth = 1280, kHeight = 1024;

  // False (with the reason in why) when no Xvfb can start here.
  bool Start(std::string* why) {
    int fds[2];
    if (pipe(fds) != 0) return *why = "pipe", false;
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          screen.c_str(), "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      pid_ = 0;
      return *why = "no Xvfb", false;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 30000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return *why = "Xvfb did not start", false;
    name_ = ":" + number;
    // A window can go while we look at it (a box that closes, a game that ends): the request
    // fails, the test goes on.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) return *why = "cannot open " + name_, false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) return *why = "no XTest", false;
    return true;
  }

  ~XServer() {
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Ends the server with `signal` (SIGKILL as a crash, SIGTERM as the end of a session). This
  // process's own connection goes first: Xlib would end the test when it broke.
  void Kill(int signal) {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    if (pid_ > 0) {
      kill(pid_, signal);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

  const std::string& name() const { return name_; }
  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // The mapped top-level window whose title (UTF-8) is `title`; 0 when there is none.
  Window FindWindow(const std::string& title) const {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XSync(display_, False);
    if (!XQueryTree(display_, root(), &root_return, &parent, &children, &count)) return 0;
    Window found = 0;
    const Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], net_wm_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                             &data) == Success &&
          data != nullptr) {
        if (std::string(reinterpret_cast<char*>(data), items) == title) found = children[i];
        XFree(data);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // Where the window's inside lies on the screen, as the server has it.
  Rect Geometry(Window w) const {
    XWindowAttributes a;
    Rect r;
    if (!XGetWindowAttributes(display_, w, &a)) return r;
    Window child = 0;
    XTranslateCoordinates(display_, w, root(), 0, 0, &r.x, &r.y, &child);
    r.width = a.width;
    r.height = a.height;
    return r;
  }

  // The colour (0xRRGGBB) of one pixel inside the window as the screen shows it; -1 when it
  // cannot be read (the window is gone).
  long Pixel(Window w, int x, int y) const {
    XImage* image = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    long pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return pixel;
  }

  // The colours of the first `width` pixels of row y inside the window, read at one moment; empty
  // when they cannot be read.
  std::vector<long> Row(Window w, int y, int width) const {
    XImage* image = XGetImage(display_, w, 0, y, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<long> row(static_cast<size_t>(width));
    for (int x = 0; x < width; x++) row[static_cast<size_t>(x)] = static_cast<long>(XGetPixel(image, x, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return row;
  }

  // How many pixels of the cursor the screen shows now are not transparent: 0 for a hidden cursor.
  int CursorOpaquePixels() const {
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (image == nullptr) return -1;
    int opaque = 0;
    for (int i = 0; i < image->width * image->height; i++) opaque += (image->pixels[i] >> 24 & 0xFF) != 0;
    XFree(image);
    return opaque;
  }

  Window Focus() const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }

  // The pointer moved as a mouse moves it (device events), or put there by another program
  // (a warp, as xdotool and desktop tools do).
  void MovePointer(int x, int y, bool warp = false) const {
    if (warp) {
      XWarpPointer(display_, 0, root(), 0, 0, 0, 0, x, y);
    } else {
      XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    }
    XSync(display_, False);
  }

  void Pointer(int* x, int* y) const {
    Window root_return = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, root(), &root_return, &child, x, y, &wx, &wy, &mask);
  }

  void Key(KeySym key, bool down) const {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  // Presses the key and lets it go.
  void Tap(KeySym key) const {
    Key(key, true);
    Key(key, false);
  }

  // From now on the server tells this connection of every top-level window mapped or destroyed.
  void WatchTopLevels() const {
    XSelectInput(display_, root(), SubstructureNotifyMask);
    XSync(display_, False);
  }

  // The windows mapped since WatchTopLevels and then destroyed: a window the player saw (and may
  // have typed into) that went away under him. The windows mapped go to *mapped when asked.
  std::vector<Window> ShownThenDestroyed(std::vector<Window>* mapped = nullptr) const {
    std::vector<Window> shown, gone;
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == MapNotify) shown.push_back(e.xmap.window);
      if (e.type == DestroyNotify && std::find(shown.begin(), shown.end(), e.xdestroywindow.window) != shown.end())
        gone.push_back(e.xdestroywindow.window);
    }
    if (mapped) *mapped = shown;
    return gone;
  }

  // What a window manager sends when the player clicks the window's close box.
  void CloseBox(Window w) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XSync(display_, False);
  }

 private:
  pid_t pid_ = 0;
  std::string name_;
  Display* display_ = nullptr;
};

// A game folder with the engine and a start script, run as a child process on the server.
class Game {
 public:
  Game(const fs::path& dir, const std::string& config, const std::string& script) : dir_(dir) {
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "scripts");
    fs::copy_file(fs::path(ENGINE_BINARY_DIR) / "bin" / "engine", dir_ / "game");
    fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts" / "include" / "builtins.h", dir_ / "scripts" / "builtins.h");
    WriteFile(dir_ / "game.cfg", config);
    WriteFile(dir_ / "scripts" / "main.c", "#include \"builtins.h\"\n" + script);
  }
  ~Game() { Stop(); }

  // With keep_output, the game's stdout and stderr go to "stdout.txt" and "stderr.txt" in its folder;
  // extra_env ("NAME=value") adds to its environment.
  bool Start(const std::string& display, bool keep_output = false, const std::vector<std::string>& extra_env = {}) {
    const std::string exe = (dir_ / "game").string();
    std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + (dir_ / "home").string(),
                                    "XDG_RUNTIME_DIR=" + (dir_ / "home").string(), "PATH=/usr/bin:/bin",
                                    "ENGINE_HEADLESS=0"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    const std::string out = (dir_ / "stdout.txt").string(), err = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keep_output) {
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    const bool started = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started;
  }

  // True once the process has ended by itself; its wait status in *status.
  bool Ended(int* status) {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, status, WNOHANG) != pid_) return false;
    pid_ = 0;
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
  pid_t pid_ = 0;
};

// A scratch folder and a private server per test.
class RealInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!x_.Start(&why)) GTEST_SKIP() << why;
  }
  test_support::ScratchDir scratch_{"real_input"};
  fs::path dir_ = scratch_.path();
  XServer x_;
};

}  // namespace real_input
