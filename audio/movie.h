// Movie playback: one movie (or audio-only media file) at a time, shown over the picture area of
// the frame window, with repeat, volume, placement, nesting pauses and a suspend around display
// switches. Every operation runs on the UI thread; a player thread of the open movie decodes and
// keeps time, and hands pictures and the completion notice to the frame window as UM_MEDIA_NOTIFY
// messages, which the frame passes to ProcessMediaEvents.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window.h"

// The engine side (also reachable through the shell's service table).
int OpenMedia(const char* sjis_path);
int CloseMedia();
int PlayMedia();
int StopMedia();
int PauseMedia(int pause);
int IsMediaPlaying();
int SetMediaRepeat(int flag);
int SetMediaRect(const int32_t* rect);  // left, top, right, bottom; null = the whole picture
int SetMediaVolume(int volume);         // 0..100
int PlaceMediaWindow();
void ProcessMediaEvents(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
void ReleaseMedia();
int SuspendMedia(int resume);

// What tests and tools may look at.
struct MediaInfo {
  bool open;  // a movie is open
  bool audio_only;
  bool playing;
  bool repeat;
  bool suspended;
  int pause_count;
  int32_t volume;        // hundredths of a dB, 0 = full
  double start_time;     // seconds
  double stop_time;      // seconds
  double position;       // seconds, the player's clock
  bool graph_running;    // the player advances (not stopped or paused)
  bool has_sound;        // the audio track streams into the mix
  int32_t sound_volume;  // its volume (hundredths of a dB)
  double sound_clock;    // seconds of the track the mixer has played
  double sound_queued;   // seconds of it decoded ahead
  PlatformRect rect;     // placement asked for by the script (screen coordinates)
  PlatformRect place;    // where the picture goes in the frame's client area
  int frames_shown;      // pictures handed to the frame since the open
  int completions;       // completion notices handled since the open
};
MediaInfo GetMediaInfo();
// The picture last shown (kept in memory also when nothing is displayed): 32-bit words B, G, R, X.
bool GetMediaFrame(std::vector<uint32_t>* pixels, int* width, int* height);
// The player's clock in milliseconds; tests put their own in (null restores the system tick).
void SetMediaClock(uint32_t (*clock)());
