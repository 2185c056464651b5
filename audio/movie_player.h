// The player of one open movie: owns the decoder on a thread of its own, keeps the movie's clock,
// and queues pictures and the completion for the UI thread, posting UM_MEDIA_NOTIFY to a window
// for each.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/movie_decoder.h"
#include "audio/movie_sound.h"
#include "platform/window.h"

enum MovieEvent { kMovieEventFrame, kMovieEventComplete };
// wParam of the player's UM_MEDIA_NOTIFY.
constexpr WParam kMovieNotice = 1;

// The clock of every player in milliseconds; tests put their own in (null: the system tick).
void SetMovieClock(uint32_t (*clock)());

class MoviePlayer {
 public:
  // The movie ends when its pictures are all shown and sound_end (seconds) has passed. The player
  // starts stopped at the first picture. With a sound (which must outlive the player), the
  // player's clock follows the sound's clock while the sound plays, so pictures stay in step
  // with what is heard; the tick clock carries it between and without.
  MoviePlayer(std::unique_ptr<MovieDecoder> decoder, WindowHandle notify, double sound_end,
              MovieSound* sound = nullptr);
  ~MoviePlayer();

  void Run();
  void Pause();  // also the stop: the position stays
  bool running();
  double Position();  // seconds
  // Moves to seconds; the picture due there is the next one shown.
  void Seek(double seconds);
  // The next event for the UI thread (a picture comes in frame); false when none is queued.
  bool TakeEvent(MovieEvent* e, std::vector<uint32_t>* frame);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  double PositionLocked() const;
  void FollowSoundLocked();
  void Post(MovieEvent e);
  void Loop();

  std::unique_ptr<MovieDecoder> decoder_;
  WindowHandle notify_;
  const double sound_end_;
  MovieSound* const sound_;
  const int width_, height_;
  std::mutex m_;
  std::condition_variable cv_;
  // Under m_.
  bool quit_ = false, running_ = false, ended_ = false, seek_pending_ = true;
  bool have_next_ = false, video_done_ = false;
  double base_pos_ = 0, next_time_ = 0;
  uint32_t base_tick_ = 0;
  std::vector<uint32_t> next_, ready_;
  std::deque<MovieEvent> events_;
  std::thread thread_;  // last: starts once everything above is set
};
