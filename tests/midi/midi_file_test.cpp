// Reading standard MIDI files: valid forms, times by the tempo map, and cut or hostile files.
#include <gtest/gtest.h>

#include <string>

#include "audio/midi_file.h"
#include "midi_builder.h"

namespace {

using midi_test::Bytes;
using midi_test::Track;

MidiSong Parse(const Bytes& b, bool expect_ok = true) {
  MidiSong song;
  EXPECT_EQ(ParseMidiFile(b.data(), b.size(), &song), expect_ok);
  return song;
}

TEST(MidiFile, FormatZeroWithRunningStatus) {
  Track t;
  t.Event(0, {0xC1, 5});  // program change: one data byte
  t.Event(0, {0x91, 60, 100});
  t.Event(96, {64, 90});  // running status
  t.Event(96, {0x81, 60, 0});
  t.Event(0, {64, 0});  // running status after a new status
  t.End(96);
  const MidiSong s = Parse(midi_test::File(0, 96, {t}));
  EXPECT_EQ(s.format, 0);
  EXPECT_EQ(s.tracks, 1);
  ASSERT_EQ(s.events.size(), 5u);
  // 96 ticks a quarter at the default 120 beats a minute: 500 ms each.
  const int64_t us[] = {0, 0, 500000, 1000000, 1000000};
  const uint8_t status[] = {0xC1, 0x91, 0x91, 0x81, 0x81};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.events[i].us, us[i]) << i;
    EXPECT_EQ(s.events[i].status, status[i]) << i;
  }
  EXPECT_EQ(s.events[0].data2, 0);
  EXPECT_EQ(s.events[2].data1, 64);
  EXPECT_EQ(s.length_ticks, 288u);
  EXPECT_EQ(s.length_us, 1500000);
}

TEST(MidiFile, SystemExclusiveMessagesAreKeptInOrder) {
  Track t;
  t.Event(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});  // whole
  t.Event(0, {0xF7, 0x01, 0xF8});                          // an escape: skipped
  t.Event(96, {0xF0, 0x02, 0x41, 0x10});                   // begun at 500 ms ...
  t.Event(0, {0x90, 60, 100});
  t.Event(96, {0xF7, 0x02, 0x42, 0xF7});  // ... and ended at 1,000 ms
  t.Event(0, {0xF0, 0x02, 0x43, 0x10});   // never ended: dropped
  t.End(0);
  const MidiSong s = Parse(midi_test::File(0, 96, {t}));
  ASSERT_EQ(s.events.size(), 3u);
  EXPECT_EQ(s.events[0].status, 0xF0);
  EXPECT_EQ(s.events[0].us, 0);
  EXPECT_EQ(s.events[1].status, 0x90);
  EXPECT_EQ(s.events[2].status, 0xF0);
  EXPECT_EQ(s.events[2].us, 500000);  // a message counts from its first packet
  ASSERT_EQ(s.sysex.size(), 2u);
  const auto bytes = [&s](const MidiEvent& e) {
    const MidiSysEx& x = s.sysex[e.sysex];
    return std::vector<uint8_t>(s.sysex_bytes.begin() + x.offset, s.sysex_bytes.begin() + x.offset + x.length);
  };
  EXPECT_EQ(bytes(s.events[0]), (std::vector<uint8_t>{0x7E, 0x7F, 0x09, 0x01}));
  EXPECT_EQ(bytes(s.events[2]), (std::vector<uint8_t>{0x41, 0x10, 0x42}));
  EXPECT_EQ(s.sysex_bytes.size(), 7u);
}

TEST(MidiFile, TempoChangesOnAnotherTrackApplyToAll) {
  Track tempo;
  tempo.Tempo(0, 1000000).Tempo(100, 250000).End(100);  // 1 s a quarter, then 0.25 s
  Track notes;
  notes.Event(50, {0x90, 60, 1}).Event(100, {0x80, 60, 0}).End(50);
  const MidiSong s = Parse(midi_test::File(1, 100, {tempo, notes}));
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.events[0].us, 500000);            // 50 ticks at 1 s a quarter
  EXPECT_EQ(s.events[1].us, 1000000 + 125000);  // 100 at 1 s, then 50 at 0.25 s
  EXPECT_EQ(s.length_ticks, 200u);
  EXPECT_EQ(s.length_us, 1250000);
  EXPECT_EQ(MidiTickToUs(s, 150), 1125000);
}

TEST(MidiFile, EqualTimesKeepFileOrderAcrossTracks) {
  Track a, b;
  a.Event(10, {0xB0, 7, 1}).End(0);
  b.Event(10, {0xB0, 7, 2}).End(0);
  const MidiSong s = Parse(midi_test::File(1, 96, {a, b}));
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.events[0].data2, 1);
  EXPECT_EQ(s.events[1].data2, 2);
}

TEST(MidiFile, SmpteDivisionAndFormatTwoAndRiffWrapper) {
  // 25 frames a second, 40 ticks a frame: one tick is a millisecond; tempo events do not matter.
  Track t;
  t.Tempo(0, 100).Event(250, {0x90, 1, 1}).End(750);
  const uint16_t smpte = static_cast<uint16_t>((-25 & 0xFF) << 8 | 40);
  MidiSong s = Parse(midi_test::File(0, smpte, {t}));
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].us, 250000);
  EXPECT_EQ(s.length_us, 1000000);

  // Format 2: the second pattern follows the first.
  Track p1, p2;
  p1.Event(0, {0x90, 1, 1}).End(96);
  p2.Event(0, {0x90, 2, 1}).End(96);
  s = Parse(midi_test::File(2, 96, {p1, p2}));
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.events[1].us, 500000);
  EXPECT_EQ(s.length_us, 1000000);

  // RIFF "RMID" with the MIDI file in its "data" chunk after another chunk.
  const Bytes mid = midi_test::File(0, 96, {p1});
  Bytes riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'L', 'I',
                'S', 'T', 3,   0,   0, 0, 1, 2, 3,   0,   'd', 'a', 't', 'a'};
  const uint32_t n = static_cast<uint32_t>(mid.size());
  for (int i = 0; i < 4; ++i) riff.push_back(static_cast<uint8_t>(n >> (8 * i)));
  riff.insert(riff.end(), mid.begin(), mid.end());
  s = Parse(riff);
  EXPECT_EQ(s.events.size(), 1u);
}

TEST(MidiFile, RefusesWhatIsNoMidiFile) {
  Track t;
  t.Event(0, {0x90, 1, 1}).End(0);
  const Bytes good = midi_test::File(0, 96, {t});
  struct Case {
    const char* what;
    size_t offset;  // byte to change, or SIZE_MAX: cut the file to `value` bytes
    uint8_t value;
    size_t offset2 = 0;  // a second change, when not 0
    uint8_t value2 = 0;
  };
  const Case cases[] = {
      {"bad magic", 0, 'X'},
      {"header length under 6", 7, 5},
      {"header length past the end", 6, 0x7F},
      {"format 3", 9, 3},
      {"no tracks declared", 11, 0},
      {"division 0", 13, 0},
      {"SMPTE with 0 ticks a frame", 12, 0xE7, 13, 0},
      {"no track chunk", 14, 'X'},
      {"cut inside the header", SIZE_MAX, 13},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    if (c.offset == SIZE_MAX) {
      b.resize(c.value);
    } else {
      b[c.offset] = c.value;
      if (c.offset2) b[c.offset2] = c.value2;
    }
    MidiSong s;
    EXPECT_FALSE(ParseMidiFile(b.data(), b.size(), &s)) << c.what;
  }
  MidiSong s;
  EXPECT_FALSE(ParseMidiFile(nullptr, 100, &s));
  EXPECT_FALSE(ParseMidiFile(good.data(), 0, &s));
}

TEST(MidiFile, CutTracksEndWhereTheirDataEnds) {
  Track t;
  t.Event(0, {0x90, 60, 100}).Event(96, {0x80, 60, 0}).Event(96, {0x90, 62, 100}).End(96);
  const Bytes good = midi_test::File(0, 96, {t});
  // Every cut after the first event keeps that event and never reads past the cut.
  for (size_t cut = 22 + 4; cut < good.size(); ++cut) {
    Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    MidiSong s;
    ASSERT_TRUE(ParseMidiFile(b.data(), b.size(), &s)) << cut;
    EXPECT_GE(s.events.size(), 1u) << cut;
    EXPECT_LE(s.events.size(), 3u) << cut;
  }
  // A track cut before its end-of-track meta ends at its last delta.
  Bytes b(good.begin(), good.end() - 4);
  const MidiSong s = Parse(b);
  EXPECT_EQ(s.events.size(), 3u);
  EXPECT_EQ(s.length_ticks, 192u);
}

TEST(MidiFile, HostileTracksAreReadSafely) {
  // Data byte with no running status, over-long delta, an event running off the end: the track
  // stops there; later tracks are still read.
  Track bad1, bad2, bad3, ok;
  bad1.Event(0, {0x40, 0x40});
  bad2.data = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 1, 1};  // five-byte delta
  bad3.Event(0, {0xFF, 0x01, 0x7F, 'a'});                  // text longer than the track
  ok.Event(0, {0x92, 1, 1}).End(0);
  MidiSong s = Parse(midi_test::File(1, 96, {bad1, bad2, bad3, ok}));
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].status, 0x92);
  EXPECT_EQ(s.tracks, 4);

  // More tracks declared than present, an unknown chunk in between, a huge chunk length.
  Bytes b = midi_test::Header(1, 500, 96);
  midi_test::AppendChunk(b, "XFIH", Bytes{1, 2, 3});
  midi_test::AppendChunk(b, "MTrk", ok.data);
  const size_t len_at = b.size() + 4;
  midi_test::AppendChunk(b, "MTrk", ok.data);
  b[len_at] = 0xFF;  // length 0xFF000007: far past the end
  s = Parse(b);
  EXPECT_EQ(s.tracks, 2);
  EXPECT_EQ(s.events.size(), 2u);

  // Slowest tempo, one tick a quarter, the longest deltas: times saturate instead of wrapping.
  Track slow;
  slow.Tempo(0, 0xFFFFFF);
  for (int i = 0; i < 64; ++i) slow.Event(0x0FFFFFFF, {0x90, 1, 1});
  slow.End(0x0FFFFFFF);
  s = Parse(midi_test::File(0, 1, {slow}));
  ASSERT_EQ(s.events.size(), 64u);
  for (size_t i = 1; i < s.events.size(); ++i) EXPECT_GE(s.events[i].us, s.events[i - 1].us);
  EXPECT_GT(s.length_us, 0);
}

}  // namespace
