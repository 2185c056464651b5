// A movie's sound, streamed: a thread of its own decodes the sound track a little ahead into a
// queue at the output rate, and the mixer plays from the queue as one voice at the movie's volume.
// Nothing is decoded whole, so opening costs no time and long movies no memory. The frames the
// mixer has taken are the sound's clock, which the pictures follow.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/movie_decoder.h"

class MovieSound {
 public:
  // decoder: one of its own on the movie's file. Starts paused at the start of the track.
  MovieSound(std::unique_ptr<MovieDecoder> decoder, int out_rate);
  ~MovieSound();

  void Run();
  void Pause();
  bool running();
  // Drops what is queued and goes on from `seconds`.
  void Seek(double seconds);
  void SetVolume(int32_t mb);  // hundredths of a decibel, 0 = full
  int32_t volume();
  // Seconds of the track played so far (the position of the last seek plus what the mixer took).
  double Clock();
  // The clock, and whether it has moved since the last call: false while nothing plays it (a
  // paused movie, a device whose clock is held, the queue run dry).
  bool ClockMoved(double* seconds);
  // Seconds of sound decoded ahead, waiting for the mixer.
  double Queued();

 private:
  static bool Render(float* out, int frames, int rate, void* user);
  void Feed();

  std::unique_ptr<MovieDecoder> decoder_;
  const int rate_;
  const size_t capacity_;  // frames the queue holds
  int source_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  // Under m_.
  std::vector<float> queue_;  // ring of capacity_ stereo frames
  size_t head_ = 0, count_ = 0;
  bool running_ = false, quit_ = false, seek_pending_ = false, ended_ = false;
  double seek_to_ = 0, base_ = 0;
  uint64_t taken_ = 0, taken_seen_ = 0, generation_ = 0;
  int32_t volume_ = 0;
  std::thread thread_;  // last: starts once everything above is set
};
