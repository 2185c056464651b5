#include "audio/movie_player.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/clock.h"
#include "core/frame_state.h"

namespace {

std::atomic<uint32_t (*)()> g_clock{nullptr};

uint32_t Now() {
  auto f = g_clock.load();
  return f ? f() : GetTickCount32();
}

}  // namespace

void SetMovieClock(uint32_t (*clock)()) { g_clock = clock; }

MoviePlayer::MoviePlayer(std::unique_ptr<MovieDecoder> decoder, WindowHandle notify, double sound_end,
                         MovieSound* sound)
    : decoder_(std::move(decoder)),
      notify_(notify),
      sound_end_(sound_end),
      sound_(sound),
      width_(decoder_->width()),
      height_(decoder_->height()),
      thread_([this] { Loop(); }) {}

MoviePlayer::~MoviePlayer() {
  {
    std::lock_guard<std::mutex> l(m_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void MoviePlayer::Run() {
  std::lock_guard<std::mutex> l(m_);
  if (!running_) {
    base_tick_ = Now();
    running_ = true;
  }
  cv_.notify_all();
}

void MoviePlayer::Pause() {
  std::lock_guard<std::mutex> l(m_);
  base_pos_ = PositionLocked();
  running_ = false;
}

bool MoviePlayer::running() {
  std::lock_guard<std::mutex> l(m_);
  return running_;
}

double MoviePlayer::Position() {
  std::lock_guard<std::mutex> l(m_);
  return PositionLocked();
}

void MoviePlayer::Seek(double seconds) {
  std::lock_guard<std::mutex> l(m_);
  base_pos_ = std::max(0.0, seconds);
  base_tick_ = Now();
  seek_pending_ = true;
  ended_ = false;
  cv_.notify_all();
}

bool MoviePlayer::TakeEvent(MovieEvent* e, std::vector<uint32_t>* frame) {
  std::lock_guard<std::mutex> l(m_);
  if (events_.empty()) return false;
  *e = events_.front();
  events_.pop_front();
  if (*e == kMovieEventFrame) frame->swap(ready_);
  return true;
}

double MoviePlayer::PositionLocked() const {
  if (!running_) return base_pos_;
  return base_pos_ + static_cast<uint32_t>(Now() - base_tick_) / 1000.0;
}

// The sound's clock moves in steps of the device's buffer; the tick clock fills in between, and is
// set to the sound's when they part by more than this.
constexpr double kSoundSlack = 0.04;

void MoviePlayer::FollowSoundLocked() {
  double sound = 0;
  if (!sound_ || !running_ || !sound_->ClockMoved(&sound)) return;
  const double pos = PositionLocked();
  // While the tick clock stands still (a paused clock) it fills in nothing, so the sound alone
  // moves the pictures, and they land on the sound's own position.
  const bool ticks_still = Now() == base_tick_;
  if (sound > pos + kSoundSlack || sound < pos - kSoundSlack || (ticks_still && sound > pos)) {
    base_pos_ = sound;
    base_tick_ = Now();
  }
}

void MoviePlayer::Post(MovieEvent e) {
  events_.push_back(e);
  if (notify_) PostMessage(notify_, UM_MEDIA_NOTIFY, kMovieNotice, 0);
}

void MoviePlayer::Loop() {
  std::unique_lock<std::mutex> l(m_);
  while (!quit_) {
    if (seek_pending_) {
      seek_pending_ = false;
      const double target = base_pos_;
      l.unlock();
      bool ok = decoder_->Rewind();
      bool have = false;
      double t = 0;
      // Pictures before the target are decoded and dropped: the player lands on the first one
      // due at or after it.
      while (ok && decoder_->has_video() && (have = decoder_->NextVideoFrame(&next_, &t)) && t + 1e-6 < target) {
      }
      l.lock();
      have_next_ = ok && have;
      next_time_ = t;
      video_done_ = !have_next_;
      continue;
    }
    if (!running_ || ended_) {
      cv_.wait(l);
      continue;
    }
    if (!have_next_ && !video_done_ && decoder_->has_video()) {
      l.unlock();
      double t = 0;
      bool have = decoder_->NextVideoFrame(&next_, &t);
      l.lock();
      if (seek_pending_) continue;  // a seek came meanwhile: this picture is stale
      have_next_ = have;
      next_time_ = t;
      video_done_ = !have;
      continue;
    }
    FollowSoundLocked();
    const double pos = PositionLocked();
    if (have_next_ && next_time_ <= pos) {
      ready_.swap(next_);
      have_next_ = false;
      // One picture waiting is enough: a late UI thread sees only the newest.
      events_.erase(std::remove(events_.begin(), events_.end(), kMovieEventFrame), events_.end());
      Post(kMovieEventFrame);
      continue;
    }
    if ((video_done_ || !decoder_->has_video()) && pos >= sound_end_) {
      ended_ = true;
      Post(kMovieEventComplete);
      continue;
    }
    cv_.wait_for(l, std::chrono::milliseconds(2));
  }
}
