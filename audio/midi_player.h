// MIDI playback: one standard MIDI file at a time, rendered by the software synthesizer as one
// more voice of the sound mixer, so a headless run (null sink) plays it by the clock too. The
// player's operations run on the UI thread (the frame window's requests); the mixer's thread
// renders and calls the volume tool.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/midi_file.h"
#include "audio/midi_volume_tool.h"
#include "platform/midi_synth.h"

class MidiPerformance;

// Times: "music time" is the performance's clock in microseconds, "reference time" the same clock
// in 100 ns units; both count the frames the mixer has rendered.
struct MidiState {
  int64_t start_time = 0;                   // music time at which the current segment state started
  int64_t length = 0;                       // the song's length, music time
  int32_t pause_count = 0;                  // pause nesting depth
  int64_t start_point = 0;                  // song position for the next play (where a pause stopped)
  int32_t repeat = 0;                       // nonzero: the song repeats endlessly
  int64_t played = 0;                       // time played before the last pause, reference time
  int64_t length_ref = 0;                   // the song's length as reference time, measured at the last play
  int64_t start_ref = 0;                    // reference time at which the current segment state started
  MidiPerformance* performance = nullptr;   // null: no device
  std::unique_ptr<MidiSong> segment;        // the loaded song, or null
  bool segment_state = false;               // a segment state was started and not yet released
  CDxMusicMessageTrapTool* tool = nullptr;  // the volume tool of the loaded song, or null
};
extern MidiState g_midi;

int InitDirectMusic();
int ShutdownDirectMusic();
int LoadMidi(const char* name);
int FreeMidi();
int PlayMidi(int ignored);
int StopMidi(int ignored);
int PauseMidi();
int ResumeMidi();
int SetMidiVolume(int volume);
int GetMidiVolume();
int IsMidiPlaying();
int GetMidiPosition();
int SetMidiRepeat(int flag);

// Makes the synthesizer for InitDirectMusic at the mixer's rate. The default loads the sound font
// FindSoundFont names; tests put in one of their own. Null restores the default.
using MidiSynthFactory = std::unique_ptr<MidiSynth> (*)(int rate);
void SetMidiSynthFactory(MidiSynthFactory factory);

// The sequencer and synthesizer behind the player, driven by the mixer.
class MidiPerformance final : public MusicPerformance {
 public:
  MidiPerformance(std::unique_ptr<MidiSynth> synth, int rate);
  ~MidiPerformance() override;

  // Starts song from position start_us (wrapped into the song when it repeats), first sending the
  // channel settings that precede that point. Music time of the start in *start_time.
  void PlaySegment(const MidiSong* song, CDxMusicMessageTrapTool* tool, int64_t start_us, bool repeat,
                   int64_t* start_time);
  // Stops whatever plays and silences the synthesizer.
  void Stop();
  bool IsPlaying();
  // Now as reference time and music time.
  void GetTime(int64_t* ref, int64_t* music);
  int rate() const { return rate_; }

  // The mixer's source: renders frames of stereo and moves the clock on.
  bool Render(int16_t* out, int frames);

  MusicMessage* AllocPMsg(uint32_t bytes) override;
  int32_t SendPMsg(MusicMessage* msg) override;
  int64_t GetMusicTime() override;

 private:
  struct Graph final : MusicGraph {
    int32_t StampPMsg(MusicMessage*) override { return kMusicOk; }
  };
  int64_t NowUsLocked() const;
  void DispatchLocked(const MidiEvent& e);
  void AdvanceLocked(int64_t now_us);

  std::mutex lock_;
  std::unique_ptr<MidiSynth> synth_;
  const int rate_;
  uint64_t frames_ = 0;  // frames rendered since the start
  Graph graph_;
  // The playing segment state.
  const MidiSong* song_ = nullptr;
  CDxMusicMessageTrapTool* tool_ = nullptr;
  bool playing_ = false;
  bool repeat_ = false;
  int64_t origin_us_ = 0;  // music time at which song position 0 was (or would have been) played
  size_t next_event_ = 0;
};
