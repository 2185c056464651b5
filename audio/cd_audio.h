// CD audio: tracks of the disc in the first CD-ROM drive played from a second to the end of the
// track, repeat modes for what follows a track's end, nested pause, positions and lengths in whole
// seconds, the door, and the CD volume and fades applied to the drive's output volume.
//
// Everything runs on the UI thread. The frame window is subclassed while the player is set up: its
// timers step fades (kCdFadeTimer) and watch the drive (kCdPollTimer) for the end of a play and for
// discs taken out or put in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cd_drive.h"
#include "platform/window.h"
#include "core/subsystem_services.h"  // the cd_* services: InitCdAudio, PlayCdAudio, ...

constexpr uint32_t kCdFadeTimer = 300;
constexpr uint32_t kCdPollTimer = 301;
constexpr uint32_t kCdPollMs = 250;
constexpr int kCdFadeStep = 313;
constexpr int kCdFullLevel = 10000;
constexpr int kCdMaxMixerControls = 64;

struct CdAudioState {
  int track_seconds[kCdMaxTracks + 1] = {};  // [0] the disc, [t] track t
  bool track_audio[kCdMaxTracks + 1] = {};
  WindowHandle frame_window = nullptr;  // set while the player is set up
  WindowProc previous_proc = nullptr;
  std::unique_ptr<CdDrive> device;  // open while a track plays
  int last_error = 0;               // 1 when the last drive command failed
  int playing = 0;
  int door_open = 0;
  int pause_count = 0;
  std::vector<std::string> drives;  // names of the drives found; [0] is the one used
  int fade_step = 0;                // +313 fading in, -313 fading out, 0 otherwise
  int repeat_mode = 0;
  int current_track = 0;
  int track_count = 0;
  int media_present = 0;  // as last seen by the drive watch
};
extern CdAudioState g_cd_audio;

// A CD-line volume control: the drive's output volume, noted at start-up.
struct CdMixerControl {
  std::string drive;
  uint32_t value;        // scaling base
  uint32_t start_value;  // written back at shut-down
};
extern std::vector<CdMixerControl> g_cd_mixer_controls;
extern int g_cd_volume;      // 0..100
extern int g_cd_fade_level;  // 0..10000
extern int g_cd_fade_stop;   // the running fade ends in a stop

LResult CdAudioWndProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);

int ReadCdToc();
int StartCdTrack(int track, int start);
int StopCdPlayback();
int PauseCdPlayback();
int ResumeCdPlayback();
// The watch of the drive: a play that reached its end moves on by the repeat mode; a disc taken
// out stops playback and clears the table, one put in is read.
void PollCdDrive();
// What follows the end of a play (success) or a play that stopped on an error: 0 / -1.
LResult OnCdPlayEnd(bool success);

void FindCdMixerControls();
// Notes the controls of drives that had none yet (a folder of tracks has one once its scan ends).
void AddNewCdMixerControls();
void RestoreCdMixerVolume();
void SetCdMixerLevel(int level);
void CdFadeTimerProc(WindowHandle window, uint32_t id);
