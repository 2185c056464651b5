#include "platform/audio_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/close_signals.h"
#include "platform/path.h"

static_assert(std::endian::native == std::endian::little, "samples are written as they lie in memory");

namespace {

// RIFF header, fmt chunk (IEEE float), fact chunk and the data chunk's header: 58 bytes.
constexpr long kHeaderBytes = 58;
// A data chunk stops growing before its size would overflow 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderBytes;
// Seconds of sound that may wait for the writer. A file always takes them; a pipe whose reader
// falls behind loses what does not fit.
constexpr int kQueueSeconds = 8;
// How long closing waits for a pipe to take what is still queued.
constexpr auto kPipeDrain = std::chrono::seconds(1);
constexpr int kPollMs = 50;

// The recording is opened and written by a thread of its own: the output may be a pipe that has
// no reader yet, or one whose reader stops reading, and neither the UI thread nor the sound
// device's thread may wait on it.
struct Capture {
  std::mutex mutex;              // the fields up to `thread`
  std::condition_variable wake;  // the writer: frames queued, or closing
  std::condition_variable room;  // the audio thread: the writer took frames off the queue
  std::vector<float> queue;
  bool closing = false;
  bool stopped = false;  // a write failed: nothing more is taken
  bool regular = false;  // a file, not a pipe or a device
  std::thread thread;

  // The writer's own.
  std::string path;
  int rate = 0, channels = 0;
  int fd = -1;
  uint64_t frames = 0, frames_at_header = 0;
};

// Taken by one closer only: a close of the device and the end of the process may meet.
std::atomic<Capture*> g_capture{nullptr};

void Put16(uint8_t*& p, uint32_t v) {
  *p++ = static_cast<uint8_t>(v);
  *p++ = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t*& p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p, v >> 16);
}

// The header for the frames written so far; a pipe, which cannot be rewound, gets one of the
// largest size once.
void Header(const Capture& c, uint8_t (&h)[kHeaderBytes]) {
  const uint32_t block = static_cast<uint32_t>(c.channels) * 4;
  const uint32_t data = c.regular ? static_cast<uint32_t>(c.frames * block) : static_cast<uint32_t>(kMaxDataBytes);
  uint8_t* p = h;
  std::memcpy(p, "RIFF", 4), p += 4;
  Put32(p, static_cast<uint32_t>(kHeaderBytes - 8) + data);
  std::memcpy(p, "WAVEfmt ", 8), p += 8;
  Put32(p, 18);
  Put16(p, 3);  // IEEE float
  Put16(p, static_cast<uint32_t>(c.channels));
  Put32(p, static_cast<uint32_t>(c.rate));
  Put32(p, static_cast<uint32_t>(c.rate) * block);
  Put16(p, block);
  Put16(p, 32);
  Put16(p, 0);
  std::memcpy(p, "fact", 4), p += 4;
  Put32(p, 4);
  Put32(p, c.regular ? static_cast<uint32_t>(c.frames) : 0xFFFFFFFFu);
  std::memcpy(p, "data", 4), p += 4;
  Put32(p, data);
}

void Fail(Capture* c, const char* what, int error) {
  std::fprintf(stderr, "sound capture: cannot %s %s: %s; the sound is no longer recorded\n", what, c->path.c_str(),
               std::strerror(error));
  std::lock_guard<std::mutex> lock(c->mutex);
  c->stopped = true;
  c->queue.clear();
  c->room.notify_all();
}

// Writes all of [p, p + n) (a pipe that is full is waited on in short polls); false on an error,
// or when closing has waited long enough for a pipe.
bool WriteAll(Capture* c, const uint8_t* p, size_t n) {
  auto give_up = std::chrono::steady_clock::time_point::max();
  while (n > 0) {
    const ssize_t w = write(c->fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      {
        std::lock_guard<std::mutex> lock(c->mutex);
        if (c->closing) {
          const auto now = std::chrono::steady_clock::now();
          if (give_up == std::chrono::steady_clock::time_point::max()) give_up = now + kPipeDrain;
          if (now > give_up) return false;
        }
      }
      pollfd pfd{c->fd, POLLOUT, 0};
      poll(&pfd, 1, kPollMs);
      continue;
    }
    Fail(c, "write", w < 0 ? errno : EIO);
    return false;
  }
  return true;
}

void RewriteHeader(Capture* c) {
  uint8_t h[kHeaderBytes];
  Header(*c, h);
  if (pwrite(c->fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
    Fail(c, "write", errno ? errno : EIO);
    return;
  }
  c->frames_at_header = c->frames;
}

// Opens the output without waiting on it: a pipe without a reader is tried again until one comes
// or the recording closes. False when it will not open.
bool OpenOutput(Capture* c) {
  while (true) {
    c->fd = open(c->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (c->fd >= 0) break;
    if (errno != ENXIO) {
      Fail(c, "write", errno);
      return false;
    }
    std::unique_lock<std::mutex> lock(c->mutex);
    c->queue.clear();  // nobody listens yet
    c->room.notify_all();
    if (c->wake.wait_for(lock, std::chrono::milliseconds(kPollMs), [c] { return c->closing; })) return false;
  }
  struct stat st;
  const bool regular = fstat(c->fd, &st) == 0 && S_ISREG(st.st_mode);
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    c->regular = regular;
    c->room.notify_all();
  }
  uint8_t h[kHeaderBytes];
  Header(*c, h);
  return WriteAll(c, h, sizeof h);
}

void WriterLoop(Capture* c) {
  if (!OpenOutput(c)) return;
  const uint64_t block = static_cast<uint64_t>(c->channels) * 4;
  std::vector<float> out;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(c->mutex);
      c->wake.wait(lock, [c] { return c->closing || !c->queue.empty(); });
      if (c->stopped || (c->closing && c->queue.empty())) break;
      out.swap(c->queue);
      c->queue.clear();
      c->room.notify_all();
    }
    const uint64_t room = (kMaxDataBytes - c->frames * block) / block;
    const uint64_t n = std::min<uint64_t>(out.size() / c->channels, room);
    if (n > 0) {
      if (!WriteAll(c, reinterpret_cast<const uint8_t*>(out.data()), n * block)) break;
      c->frames += n;
      if (c->regular && c->frames - c->frames_at_header >= static_cast<uint64_t>(c->rate)) RewriteHeader(c);
    }
  }
  if (c->regular && !c->stopped) RewriteHeader(c);
}

}  // namespace

bool OpenAudioCapture(const std::string& path, int rate, int channels) {
  CloseAudioCapture();
  if (path.empty() || rate <= 0 || channels <= 0) return false;
  IgnoreBrokenPipes();
  Capture* c = new Capture();
  // What the name is now says whether the sound thread may wait for the writer (a file) or must
  // never (a pipe or a device); the writer checks again on what it opens.
  struct stat st;
  // A relative name is the current folder's now: the writer opens it later, and tries a pipe
  // again until a reader comes, by when a script may have moved the current folder.
  c->path = path[0] == '/' ? path : GetCurrentHostDir() + "/" + path;
  c->regular = stat(c->path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
  c->rate = rate;
  c->channels = channels;
  c->thread = std::thread(WriterLoop, c);
  g_capture = c;
  return true;
}

void WriteAudioCapture(const float* samples, int frames) {
  Capture* c = g_capture;
  if (!c || frames <= 0) return;
  const size_t n = static_cast<size_t>(frames) * c->channels;
  const size_t capacity = static_cast<size_t>(c->rate) * c->channels * kQueueSeconds;
  std::unique_lock<std::mutex> lock(c->mutex);
  if (c->stopped) return;
  // A file takes everything (its writer never waits long); a pipe loses what its reader leaves.
  if (c->regular) {
    c->room.wait(lock, [&] { return c->stopped || c->queue.size() + n <= capacity || c->queue.empty(); });
    if (c->stopped) return;
  } else if (c->queue.size() + n > capacity) {
    return;
  }
  c->queue.insert(c->queue.end(), samples, samples + n);
  c->wake.notify_one();
}

void CloseAudioCapture() {
  Capture* c = g_capture.exchange(nullptr);
  if (!c) return;
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    c->closing = true;
  }
  c->wake.notify_all();
  c->thread.join();
  if (c->fd >= 0) close(c->fd);
  delete c;
}

bool AudioCaptureIsOpen() { return g_capture.load() != nullptr; }
