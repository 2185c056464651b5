// Standard MIDI files (format 0, 1 and 2, optionally wrapped in a RIFF "RMID" chunk) read into one
// time-ordered list of channel messages and system-exclusive messages with their times in
// microseconds. Outside data: every
// length is checked against the bytes left, walks are bounded by the input, and times are computed
// in 64 bits with saturation, so a hostile file is refused or read as far as it makes sense.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct MidiEvent {
  int64_t us;      // time from the song's start
  uint8_t status;  // 0x80..0xEF, channel in the low nibble; 0xF0 a system-exclusive message
  uint8_t data1;
  uint8_t data2;       // 0 for the one-byte messages (program change, channel pressure)
  uint32_t sysex = 0;  // status 0xF0: index into MidiSong::sysex
};

// A system-exclusive message: its bytes between F0 and the closing F7, in MidiSong::sysex_bytes.
struct MidiSysEx {
  uint32_t offset;
  uint32_t length;
};

struct MidiTempo {
  uint64_t tick;
  uint32_t us_per_quarter;
};

struct MidiSong {
  uint16_t format = 0;
  uint16_t tracks = 0;            // tracks read
  int16_t division = 0;           // ticks per quarter note, or negative SMPTE frames with ticks per frame
  std::vector<MidiTempo> tempos;  // sorted by tick; the first at tick 0
  std::vector<MidiEvent> events;  // sorted by time, file order kept among equal times
  std::vector<MidiSysEx> sysex;
  std::vector<uint8_t> sysex_bytes;
  uint64_t length_ticks = 0;  // the latest end of any track
  int64_t length_us = 0;      // the same as time
};

// Largest file accepted and most channel messages kept; a file beyond them is refused.
constexpr size_t kMidiMaxFileBytes = 64u << 20;
constexpr size_t kMidiMaxEvents = 8u << 20;

// A system-exclusive event (F0) that does not end with F7 is continued by the F7 packets that follow
// it in its track until one ends with F7; the message is kept when it is complete. F7 packets
// outside such a continuation (escapes) are skipped.
// True when data holds a MIDI file with a valid header and at least one readable track. A track cut
// short ends where its data ends; a track chunk whose length runs past the file is read up to the
// file's end.
bool ParseMidiFile(const uint8_t* data, size_t size, MidiSong* song);

// Microseconds from the start at a tick, by the song's tempo map (or SMPTE rate); saturates at
// INT64_MAX.
int64_t MidiTickToUs(const MidiSong& song, uint64_t tick);
