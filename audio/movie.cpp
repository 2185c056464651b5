#include "audio/movie.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "audio/movie_decoder.h"
#include "audio/movie_player.h"
#include "audio/movie_sound.h"
#include "audio/sound_buffer.h"
#include "audio/sound_device.h"
#include "graphics/display/presenter.h"
#include "platform/path.h"
#include "platform/present.h"
#include "core/config.h"
#include "core/frame_state.h"
#include "core/report_error.h"

namespace {

// レンダーファイルのオープンに失敗しました。
constexpr char kOpenFailed[] =
    "\x83\x8c\x83\x93\x83\x5f\x81\x5b\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83\x49\x81\x5b\x83\x76\x83\x93"
    "\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42";

constexpr int32_t kSilentMb = -10000;

struct MediaState {
  // The host file, resolved when the script opened it: a restore opens the same file again,
  // wherever the current folder has moved since.
  std::string host_path;
  // The sound track, streamed, when the sound device is up; declared before the player, which
  // reads its clock, so it goes last.
  std::unique_ptr<MovieSound> sound;
  std::unique_ptr<MoviePlayer> graph;  // null = no media open
  PlatformRect rect;
  int audio_only;
  int playing;
  int repeat;
  int pause_count;
  double stop_time;
  double start_time;
  int32_t volume;
  int saved_pause_count;
  int saved_playing;
  double saved_position;
  int suspended;
  // Where the picture goes (frame client coordinates) and the picture last shown.
  PlatformRect place;
  std::vector<uint32_t> frame;
  int frame_w, frame_h;
  int frames_shown;
  int completions;
};
MediaState g_media{};

bool RectEmpty(const PlatformRect& r) { return r.right <= r.left || r.bottom <= r.top; }

PresentSurface* ActiveSurface() { return g_direct3d ? g_d3d_device : g_gdi_surface; }

// Hands the picture to the frame's surface (drawn over the page at the next presentation) and asks
// for that presentation.
void ShowFrame() {
  PresentSurface* s = ActiveSurface();
  if (!s) return;
  if (g_media.frame.empty() || g_media.audio_only) {
    SetPresentOverlay(s, nullptr, 0, 0, PlatformRect{});
  } else {
    SetPresentOverlay(s, g_media.frame.data(), g_media.frame_w, g_media.frame_h, g_media.place);
  }
  if (g_frame_hwnd) PostMessage(g_frame_hwnd, WM_PAINT, 0, 0);
}

void SetSoundVolume() {
  if (g_media.sound) g_media.sound->SetVolume(g_media.volume);
}

void RunGraph() {
  g_media.graph->Run();
  if (g_media.sound) {
    // A resume plays on from where the sound stands unless the pictures have moved away from it.
    const double pos = g_media.graph->Position();
    if (std::fabs(g_media.sound->Clock() - pos) > 0.1) g_media.sound->Seek(pos);
    g_media.sound->Run();
  }
}

void PauseGraph() {
  g_media.graph->Pause();
  if (g_media.sound) g_media.sound->Pause();
}

void SeekGraph(double seconds) {
  g_media.graph->Seek(seconds);
  if (g_media.sound) g_media.sound->Seek(seconds);
}

int InitDirectMedia(const std::string& host_path) {
  if (g_frame_hwnd && IsWindowMinimized(g_frame_hwnd)) return 0;
  g_media.host_path = host_path;
  std::unique_ptr<MovieDecoder> decoder = OpenMovieFile(g_media.host_path);
  if (!decoder) {
    ReleaseMedia();
    ReportError(1, "%s", kOpenFailed);
    return 0;
  }
  if (decoder->has_audio() && g_dsound) {
    // The sound track streams from a decoder of its own while the pictures use theirs.
    if (std::unique_ptr<MovieDecoder> sound = OpenMovieFile(g_media.host_path); sound && sound->has_audio()) {
      g_media.sound = std::make_unique<MovieSound>(std::move(sound), MixOutputRate());
    }
  }
  g_media.audio_only = decoder->has_video() ? 0 : 1;
  // The movie lasts as long as the longer of its pictures and its sound.
  const double sound_end = decoder->audio_duration();
  const double length = std::max(decoder->duration(), sound_end);
  g_media.graph = std::make_unique<MoviePlayer>(std::move(decoder), g_frame_hwnd, sound_end, g_media.sound.get());
  SetSoundVolume();
  if (!g_media.audio_only) PlaceMediaWindow();
  g_media.start_time = 0;
  g_media.stop_time = length;
  g_media.frames_shown = 0;
  g_media.completions = 0;
  return 1;
}

}  // namespace

void SetMediaClock(uint32_t (*clock)()) { SetMovieClock(clock); }

void ReleaseMedia() {
  StopMedia();
  g_media.playing = 0;
  g_media.graph.reset();
  g_media.sound.reset();
  g_media.frame.clear();
  g_media.frame_w = g_media.frame_h = 0;
  if (PresentSurface* s = ActiveSurface()) SetPresentOverlay(s, nullptr, 0, 0, PlatformRect{});
}

int OpenMedia(const char* path) {
  g_media.playing = 0;
  g_media.pause_count = 0;
  if (g_media.graph) ReleaseMedia();
  if (!path) return 0;
  return InitDirectMedia(ResolvePath(path));
}

int CloseMedia() {
  ReleaseMedia();
  return 1;
}

int PlayMedia() {
  if (!g_media.graph) return 0;
  SeekGraph(g_media.start_time);
  SetSoundVolume();
  g_media.playing = 1;
  g_media.pause_count = 0;
  RunGraph();
  return 1;
}

int StopMedia() {
  if (!g_media.graph) return 0;
  // Our mixer stops a buffer between two output frames, so the movie goes silent without the
  // half-second wait the stop used to need.
  g_media.playing = 0;
  PauseGraph();
  return 1;
}

int PauseMedia(int pause) {
  if (pause) {
    if (g_media.pause_count++ > 0) return 1;
    if (!g_media.playing || !g_media.graph) return 0;
    PauseGraph();
    return 1;
  }
  if (g_media.pause_count > 0 && --g_media.pause_count == 0) {
    if (!g_media.playing || !g_media.graph) return 0;
    RunGraph();
    return 1;
  }
  return 1;
}

int IsMediaPlaying() { return g_media.playing; }

int SetMediaRepeat(int flag) {
  g_media.repeat = flag;
  return 1;
}

int SetMediaVolume(int v) {
  int32_t mb;
  if (v <= 0) mb = kSilentMb;
  else if (v > 100) mb = 0;
  else mb = static_cast<int32_t>(std::log10(v / 100.0) * 5000.0);
  g_media.volume = mb;
  if (g_media.graph) SetSoundVolume();
  return 1;
}

int SetMediaRect(const int32_t* rect) {
  if (rect) {
    int32_t r[4];
    std::memcpy(r, rect, sizeof r);  // script records need not be aligned
    g_media.rect = PlatformRect{r[0], r[1], r[2], r[3]};
  } else {
    g_media.rect = PlatformRect{0, 0, g_screen_width, g_screen_height};
  }
  PlaceMediaWindow();
  return 1;
}

int PlaceMediaWindow() {
  if (!g_media.graph || g_media.audio_only) return 0;
  const int64_t W = std::max(g_screen_width, 1), H = std::max(g_screen_height, 1);
  const PlatformRect& r = g_media.rect;
  const int64_t rw = static_cast<int64_t>(r.right) - r.left, rh = static_cast<int64_t>(r.bottom) - r.top;
  int64_t x, y, w, h;
  if (g_direct3d) {
    const Viewport& v = g_viewport;
    if (RectEmpty(r)) {
      x = v.x, y = v.y, w = v.width, h = v.height;
    } else if (v.width == W && v.height == H) {
      x = r.left + v.x, y = r.top + v.y, w = rw, h = rh;
    } else {
      x = r.left * v.width / W + v.x, y = r.top * v.height / H + v.y;
      w = rw * v.width / W, h = rh * v.height / H;
    }
  } else {
    // Over the view, wherever full screen put it: centred in the picked mode's area, or left where
    // it was when nobody answered the request (the desktop keeps its own mode).
    const int64_t ox = g_view_x, oy = g_view_y;
    if (RectEmpty(r)) {
      x = ox, y = oy, w = W, h = H;
    } else {
      x = r.left + ox, y = r.top + oy, w = rw, h = rh;
    }
  }
  auto clamp32 = [](int64_t a) { return static_cast<int32_t>(std::clamp<int64_t>(a, INT32_MIN / 2, INT32_MAX / 2)); };
  g_media.place = PlatformRect{clamp32(x), clamp32(y), clamp32(x + w), clamp32(y + h)};
  if (!g_media.frame.empty()) ShowFrame();
  return 1;
}

void ProcessMediaEvents(WindowHandle, uint32_t message, WParam, LParam) {
  if (message != UM_MEDIA_NOTIFY) return;
  // Bounded: the player queues at most one picture and one completion between two seeks.
  for (int guard = 0; guard < 64 && g_media.graph; ++guard) {
    MovieEvent e;
    std::vector<uint32_t> picture;
    if (!g_media.graph->TakeEvent(&e, &picture)) return;
    if (e == kMovieEventFrame) {
      const int w = g_media.graph->width(), h = g_media.graph->height();
      if (picture.empty() || picture.size() != static_cast<size_t>(w) * h) continue;
      g_media.frame.swap(picture);
      g_media.frame_w = w;
      g_media.frame_h = h;
      ++g_media.frames_shown;
      ShowFrame();
      continue;
    }
    ++g_media.completions;
    if (g_media.repeat) {
      SeekGraph(g_media.start_time);
      continue;
    }
    g_media.playing = 0;
    PauseGraph();
    return;
  }
}

int SuspendMedia(int resume) {
  if (!resume) {
    if (!g_media.graph) return 0;
    g_media.saved_position = g_media.graph->Position();
    g_media.saved_playing = g_media.playing;
    g_media.saved_pause_count = g_media.pause_count;
    ReleaseMedia();
    g_media.suspended = 1;
    return 1;
  }
  if (!g_media.suspended) return 0;
  g_media.suspended = 0;
  if (g_media.graph) ReleaseMedia();
  if (!InitDirectMedia(std::string(g_media.host_path))) return 0;
  SeekGraph(g_media.saved_position);
  g_media.playing = 0;
  g_media.pause_count = 0;
  if (g_media.saved_playing) {
    g_media.playing = 1;
    RunGraph();
    if (g_media.saved_pause_count > 0) {
      PauseGraph();
      g_media.pause_count = g_media.saved_pause_count;
    }
  }
  return 1;
}

MediaInfo GetMediaInfo() {
  MediaInfo i{};
  i.open = g_media.graph != nullptr;
  i.audio_only = g_media.audio_only;
  i.playing = g_media.playing;
  i.repeat = g_media.repeat;
  i.suspended = g_media.suspended;
  i.pause_count = g_media.pause_count;
  i.volume = g_media.volume;
  i.start_time = g_media.start_time;
  i.stop_time = g_media.stop_time;
  i.position = g_media.graph ? g_media.graph->Position() : 0;
  i.graph_running = g_media.graph && g_media.graph->running();
  i.has_sound = g_media.sound != nullptr;
  if (g_media.sound) {
    i.sound_volume = g_media.sound->volume();
    i.sound_clock = g_media.sound->Clock();
    i.sound_queued = g_media.sound->Queued();
  }
  i.rect = g_media.rect;
  i.place = g_media.place;
  i.frames_shown = g_media.frames_shown;
  i.completions = g_media.completions;
  return i;
}

bool GetMediaFrame(std::vector<uint32_t>* pixels, int* width, int* height) {
  if (g_media.frame.empty()) return false;
  *pixels = g_media.frame;
  *width = g_media.frame_w;
  *height = g_media.frame_h;
  return true;
}
