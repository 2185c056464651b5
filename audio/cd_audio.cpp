// CD audio playback: the player's set-up, tracks, repeat modes, positions, lengths and the door.
#include "audio/cd_audio.h"

#include <algorithm>

#include "audio/cd_voice.h"
#include "platform/path.h"
#include "core/config.h"
#include "core/subsystem_services.h"

CdAudioState g_cd_audio;

namespace {

constexpr int kMaxDrives = 32;
// Track starts of the table read last (the table's own addresses; lengths are whole seconds).
int g_track_start[kCdMaxTracks + 2] = {};

void ClearCdToc() {
  CdAudioState& s = g_cd_audio;
  s.track_count = 0;
  std::fill(std::begin(s.track_seconds), std::end(s.track_seconds), 0);
  std::fill(std::begin(s.track_audio), std::end(s.track_audio), false);
  std::fill(std::begin(g_track_start), std::end(g_track_start), 0);
}

std::unique_ptr<CdDrive> OpenSelectedDrive() {
  CdAudioState& s = g_cd_audio;
  auto drive = OpenCdPlayer(s.drives.empty() ? std::string() : s.drives[0]);
  s.last_error = drive ? 0 : 1;
  return drive;
}

// Plays from a track's start plus the given frames to the last whole second of the track.
bool PlayInTrack(CdDrive* drive, int track, int from_lba) {
  CdAudioState& s = g_cd_audio;
  int end = g_track_start[track] + s.track_seconds[track] * kCdFramesPerSecond;
  bool ok = drive != nullptr && drive->Play(from_lba, end);
  s.last_error = ok ? 0 : 1;
  return ok;
}

bool IsSetUp() { return g_cd_audio.frame_window != nullptr; }

// A folder of track files is scanned on a thread of its own, so the script starts without waiting
// for it; its disc arrives through the drive watch like one put in. A script that asks for the
// disc before then waits here for the scan (which has bounds of its own) instead of finding none.
void CatchUpFolderScan() {
  CdAudioState& s = g_cd_audio;
  if (s.media_present || s.drives.empty() || s.drives[0].rfind("folder:", 0) != 0) return;
  WaitCdTrackFolderScan();
  PollCdDrive();
}

}  // namespace

int ReadCdToc() {
  CdAudioState& s = g_cd_audio;
  ClearCdToc();
  ForgetCdPlayerCapabilities();
  auto drive = OpenSelectedDrive();
  if (!drive) return 0;
  CdToc toc;
  if (!drive->ReadToc(&toc)) {
    s.last_error = 1;
    return 0;
  }
  int count = std::clamp(toc.count, 0, kCdMaxTracks);
  auto seconds = [](int frames) { return frames > 0 ? frames / kCdFramesPerSecond : 0; };
  s.track_seconds[0] = seconds(toc.start_lba[count + 1] - toc.start_lba[1]);
  for (int t = 1; t <= count; ++t) {
    g_track_start[t] = toc.start_lba[t];
    s.track_seconds[t] = seconds(toc.start_lba[t + 1] - toc.start_lba[t]);
    s.track_audio[t] = toc.audio[t];
  }
  g_track_start[count + 1] = toc.start_lba[count + 1];
  s.track_count = count;
  return 1;
}

int StartCdTrack(int track, int start) {
  CdAudioState& s = g_cd_audio;
  if (s.playing) return 1;
  if (track < 1 || track > s.track_count || start < 0) return 0;
  auto drive = OpenSelectedDrive();
  if (!drive) return 0;
  if (!PlayInTrack(drive.get(), track, g_track_start[track] + start * kCdFramesPerSecond)) return 0;
  s.device = std::move(drive);  // stays open while the disc plays
  s.playing = 1;
  s.pause_count = 0;
  s.current_track = track;
  return 1;
}

int StopCdPlayback() {
  CdAudioState& s = g_cd_audio;
  if (!s.playing) return 1;
  s.playing = 0;
  s.pause_count = 0;
  s.current_track = 0;
  if (s.device) s.last_error = s.device->Stop() ? 0 : 1;
  s.device.reset();
  return 1;
}

int PauseCdPlayback() {
  CdAudioState& s = g_cd_audio;
  if (s.pause_count > 0) {
    s.pause_count++;
    return 1;
  }
  if (!s.playing) return 1;
  s.pause_count = 1;
  bool ok = s.device && s.device->Pause();
  s.last_error = ok ? 0 : 1;
  return ok ? 1 : 0;
}

int ResumeCdPlayback() {
  CdAudioState& s = g_cd_audio;
  if (s.pause_count == 0) return 1;
  s.pause_count--;
  if (s.pause_count > 0 || !s.playing) return 1;
  CdPosition pos;
  if (!s.device || !s.device->ReadPosition(&pos)) {
    s.last_error = 1;
    return 0;
  }
  return PlayInTrack(s.device.get(), s.current_track, pos.absolute_lba) ? 1 : 0;
}

int InitCdAudio() {
  CdAudioState& s = g_cd_audio;
  if (s.frame_window != nullptr) return 1;
  if (g_frame_hwnd == nullptr) return 1;  // nothing to receive the drive's timers: stays unset
  s.frame_window = g_frame_hwnd;
  s.previous_proc = SetWindowProc(s.frame_window, CdAudioWndProc);
  // A folder "cd" beside the executable with the disc's tracks as files stands in for a drive.
  SetCdTrackFolder(ResolvePathIn(g_exe_dir, "cd"));
  s.drives = ListCdDrives(kMaxDrives);
  FindCdMixerControls();
  g_cd_fade_level = kCdFullLevel;
  g_cd_volume = 100;
  ReadCdToc();
  s.media_present = 0;
  if (!s.drives.empty()) {
    if (auto drive = OpenSelectedDrive()) s.media_present = drive->MediaPresent() ? 1 : 0;
    SetWindowTimer(s.frame_window, kCdPollTimer, kCdPollMs);
  }
  return 1;
}

int ShutdownCdAudio() {
  CdAudioState& s = g_cd_audio;
  if (s.frame_window == nullptr) return 1;
  StopCdPlayback();
  KillWindowTimer(s.frame_window, kCdFadeTimer);
  KillWindowTimer(s.frame_window, kCdPollTimer);
  s.fade_step = 0;
  RestoreCdMixerVolume();
  SetWindowProc(s.frame_window, s.previous_proc);
  s.previous_proc = nullptr;
  s.frame_window = nullptr;
  return 1;
}

int PlayCdAudio(int track, int start, int fade_ms) {
  CdAudioState& s = g_cd_audio;
  if (!IsSetUp()) return 0;
  CatchUpFolderScan();
  StopCdPlayback();
  if (s.fade_step != 0) KillWindowTimer(s.frame_window, kCdFadeTimer);
  if (fade_ms > 0) {
    SetCdMixerLevel(0);
    int result = StartCdTrack(track, start);
    g_cd_fade_stop = 0;
    s.fade_step = kCdFadeStep;
    SetWindowTimer(s.frame_window, kCdFadeTimer, static_cast<uint32_t>(fade_ms / 32));
    return result;
  }
  if (s.fade_step != 0) {
    s.fade_step = 0;
    SetCdMixerLevel(kCdFullLevel);
  }
  return StartCdTrack(track, start);
}

int StopCdAudio(int fade_ms) {
  CdAudioState& s = g_cd_audio;
  if (!IsSetUp()) return 0;
  if (!s.playing) return 1;
  if (s.fade_step != 0) KillWindowTimer(s.frame_window, kCdFadeTimer);
  if (fade_ms > 0) {
    g_cd_fade_stop = 1;
    s.fade_step = -kCdFadeStep;
    SetWindowTimer(s.frame_window, kCdFadeTimer, static_cast<uint32_t>(fade_ms / 32));
    return 1;
  }
  int result = StopCdPlayback();
  if (s.fade_step != 0) {
    s.fade_step = 0;
    SetCdMixerLevel(kCdFullLevel);
  }
  return result;
}

int PauseCdAudio(int pause) {
  if (!IsSetUp()) return 0;
  if (pause) PauseCdPlayback();
  else ResumeCdPlayback();
  return 1;
}

int IsCdPlaying() { return g_cd_audio.playing && g_cd_audio.pause_count == 0 ? 1 : 0; }

int SetCdRepeat(int mode) {
  int previous = g_cd_audio.repeat_mode;
  g_cd_audio.repeat_mode = mode;
  return previous;
}

int GetCdPosition(int mode) {
  CdAudioState& s = g_cd_audio;
  if (!s.playing || !s.device) return 0;
  CdPosition pos;
  if (!s.device->ReadPosition(&pos) || pos.track != s.current_track) return 0;
  const int cur = s.current_track;
  const int elapsed = pos.relative_lba / kCdFramesPerSecond;
  // Each track other than the current one counts 2 seconds short: the pause between tracks.
  auto audio_seconds = [&](int from, int to) {
    int sum = 0;
    for (int t = from; t <= to; ++t) {
      if (s.track_audio[t]) sum += s.track_seconds[t] - 2;
    }
    return sum;
  };
  int result;
  switch (mode) {
    case 1: result = s.track_seconds[cur] - elapsed - 2; break;
    case 2: result = elapsed + audio_seconds(1, cur - 1); break;
    case 3: result = s.track_seconds[cur] - elapsed - 2 + audio_seconds(cur + 1, s.track_count); break;
    default: result = elapsed; break;
  }
  return std::max(result, 0);
}

int GetCdLength(int track) {
  CdAudioState& s = g_cd_audio;
  if (IsSetUp()) CatchUpFolderScan();
  if (track == 0) {
    int sum = 0;
    for (int t = 1; t <= s.track_count; ++t) sum += s.track_seconds[t];
    return sum;
  }
  if (track < 0 || track > s.track_count) return 0;
  return s.track_seconds[track];
}

int EjectCd() {
  CdAudioState& s = g_cd_audio;
  const bool open = !s.door_open;
  // The drive refuses to open while another handle plays from it; the disc goes anyway.
  if (open) StopCdPlayback();
  auto drive = OpenSelectedDrive();
  if (!drive) return 0;
  if (!drive->SetDoor(open)) {
    s.last_error = 1;
    return 0;
  }
  s.door_open = open ? 1 : 0;
  return 1;
}

LResult OnCdPlayEnd(bool success) {
  CdAudioState& s = g_cd_audio;
  if (!s.playing) return 0;
  // A play that stopped on an error plays nothing more: the player says so instead of claiming it
  // still plays.
  if (!success) {
    StopCdPlayback();
    return 0;
  }
  const int cur = s.current_track;
  int next = 0;
  switch (s.repeat_mode) {
    case 1: next = cur; break;
    case 2:
      for (int t = cur + 1; t <= s.track_count && next == 0; ++t) {
        if (s.track_audio[t]) next = t;
      }
      break;
    case 3:
      for (int i = 0, t = cur; i < s.track_count && next == 0; ++i) {
        t = t % s.track_count + 1;
        if (t == cur) break;
        if (s.track_audio[t]) next = t;
      }
      break;
    default: break;  // 0, and modes no script should set: the disc stops after this track
  }
  if (next == 0) {
    StopCdPlayback();
    return 0;
  }
  s.current_track = next;
  if (!PlayInTrack(s.device.get(), next, g_track_start[next])) {
    StopCdPlayback();
    return -1;
  }
  return 0;
}

void PollCdDrive() {
  CdAudioState& s = g_cd_audio;
  if (s.drives.empty()) return;
  std::unique_ptr<CdDrive> probe;
  CdDrive* drive = s.device.get();
  if (drive == nullptr) {
    probe = OpenCdPlayer(s.drives[0]);
    drive = probe.get();
  }
  if (drive == nullptr) return;
  const int present = drive->MediaPresent() ? 1 : 0;
  if (present != s.media_present) {
    s.media_present = present;
    probe.reset();
    if (present) {
      ReadCdToc();
      s.door_open = 0;
      // A drive heard through the mixer has its volume control from now on, at the level set.
      const size_t had = g_cd_mixer_controls.size();
      AddNewCdMixerControls();
      if (g_cd_mixer_controls.size() != had) SetCdMixerLevel(g_cd_fade_level);
    } else {
      StopCdPlayback();
      ClearCdToc();
      s.door_open = 1;
    }
    return;
  }
  CdPosition pos;
  if (!s.playing || !s.device || !s.device->ReadPosition(&pos)) return;
  if (pos.state == CdPlayState::kCompleted) OnCdPlayEnd(true);
  else if (pos.state == CdPlayState::kError) OnCdPlayEnd(false);
}

LResult CdAudioWndProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_TIMER && wparam == kCdFadeTimer) {
    CdFadeTimerProc(window, kCdFadeTimer);
    return 0;
  }
  if (message == WM_TIMER && wparam == kCdPollTimer) {
    PollCdDrive();
    return 0;
  }
  WindowProc previous = g_cd_audio.previous_proc;
  if (previous == nullptr) return DefWindowProc(window, message, wparam, lparam);
  return CallWindowProc(previous, window, message, wparam, lparam);
}
