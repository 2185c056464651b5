/*
 * Moves decoded stereo frames from a feeding thread to the mixer through a ring buffer. Feed
 * decodes steps into the ring until less than one step of room is left, and Render, the mixer's
 * callback, takes them out and counts them; that count plus the last seek's position is the clock.
 * One mutex guards the state both sides share, and Feed lets go of it while it decodes. Seek
 * empties the ring at once and leaves moving the decoder to Feed.
 */
#include "audio/movie_sound.h"

#include <algorithm>

#include "audio/sound_buffer.h"
#include "audio/sound_gain.h"

namespace {

// Decoded per step of the feeding thread, and how far ahead the queue reaches.
constexpr size_t kStepFrames = 2048;
// At a rate of 48000 the ring holds 24000 + 2048 = 26048 frames, so Feed sleeps once more than
// 24000 are waiting.
constexpr double kQueueSeconds = 0.5;

}  // namespace

MovieSound::MovieSound(std::unique_ptr<MovieDecoder> decoder, int out_rate)
    : decoder_(std::move(decoder)),
      rate_(out_rate > 0 ? out_rate : 48000),
      capacity_(static_cast<size_t>(rate_ * kQueueSeconds) + kStepFrames),
      queue_(2 * capacity_),
      thread_([this] { Feed(); }) {
  source_ = AddMixSource(&MovieSound::Render, this);
}

MovieSound::~MovieSound() {
  RemoveMixSource(source_);  // the mixer never calls Render again after this
  {
    std::lock_guard<std::mutex> l(m_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

// Feed needs no wake-up here, since it fills the queue while paused too.
void MovieSound::Run() {
  std::lock_guard<std::mutex> l(m_);
  running_ = true;
}

void MovieSound::Pause() {
  std::lock_guard<std::mutex> l(m_);
  running_ = false;
}

bool MovieSound::running() {
  std::lock_guard<std::mutex> l(m_);
  return running_;
}

void MovieSound::Seek(double seconds) {
  {
    std::lock_guard<std::mutex> l(m_);
    head_ = count_ = 0;
    seek_to_ = base_ = std::max(0.0, seconds);
    // Clearing both counts keeps ClockMoved from reporting the jump itself as movement.
    taken_ = taken_seen_ = 0;
    seek_pending_ = true;
    ended_ = false;
    // Marks a chunk being decoded right now as stale, so Feed drops it.
    ++generation_;
  }
  cv_.notify_all();
}

void MovieSound::SetVolume(int32_t mb) {
  {
    std::lock_guard<std::mutex> l(m_);
    volume_ = mb;
  }
  const float a = MillibelToAmplitude(mb);
  SetMixSourceGain(source_, a, a);
}

int32_t MovieSound::volume() {
  std::lock_guard<std::mutex> l(m_);
  return volume_;
}

double MovieSound::Clock() {
  std::lock_guard<std::mutex> l(m_);
  return base_ + static_cast<double>(taken_) / rate_;
}

bool MovieSound::ClockMoved(double* seconds) {
  std::lock_guard<std::mutex> l(m_);
  *seconds = base_ + static_cast<double>(taken_) / rate_;
  const bool moved = taken_ != taken_seen_;
  taken_seen_ = taken_;
  return moved;
}

double MovieSound::Queued() {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<double>(count_) / rate_;
}

bool MovieSound::Render(float* out, int frames, int rate, void* user) {
  MovieSound* s = static_cast<MovieSound*>(user);
  size_t n = 0;
  {
    std::lock_guard<std::mutex> l(s->m_);
    // The queue was filled at the rate the device had when the movie opened.
    if (!s->running_ || rate != s->rate_) return false;
    n = std::min(static_cast<size_t>(frames), s->count_);
    for (size_t i = 0; i < n; ++i) {
      // Wraps at the end: with a capacity of 26048 and head_ at 26000, frame 100 is read from slot
      // 52.
      const size_t at = (s->head_ + i) % s->capacity_;
      out[2 * i] = s->queue_[2 * at];
      out[2 * i + 1] = s->queue_[2 * at + 1];
    }
    s->head_ = (s->head_ + n) % s->capacity_;
    s->count_ -= n;
    s->taken_ += n;
  }
  s->cv_.notify_all();
  // A queue run dry (a slow disc, the end of the track) plays silence and the clock stands.
  std::fill(out + 2 * n, out + 2 * static_cast<size_t>(frames), 0.0f);
  return n > 0;
}

void MovieSound::Feed() {
  std::vector<float> chunk;
  std::unique_lock<std::mutex> l(m_);
  while (!quit_) {
    if (seek_pending_) {
      seek_pending_ = false;
      const double to = seek_to_;
      l.unlock();
      const bool ok = decoder_->SeekAudio(to);
      l.lock();
      // A newer seek that came during the failed one still gets its turn.
      if (!ok && !seek_pending_) ended_ = true;
      continue;
    }
    if (ended_ || capacity_ - count_ < kStepFrames) {
      cv_.wait(l);
      continue;
    }
    const uint64_t generation = generation_;
    l.unlock();
    chunk.clear();
    const bool got = decoder_->ReadAudio(rate_, kStepFrames, &chunk);
    l.lock();
    if (generation != generation_) continue;  // a seek came meanwhile: this sound is stale
    if (!got) {
      ended_ = true;
      continue;
    }
    // While Feed was unlocked Render can only have freed room, so a full step still fits.
    const size_t n = std::min(chunk.size() / 2, capacity_ - count_);
    for (size_t i = 0; i < n; ++i) {
      const size_t at = (head_ + count_ + i) % capacity_;
      queue_[2 * at] = chunk[2 * i];
      queue_[2 * at + 1] = chunk[2 * i + 1];
    }
    count_ += n;
  }
}
