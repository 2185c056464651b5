// The demo's music: an eight-bar Standard MIDI File (format 0) with a melody, chords, bass and
// drums, written note by note.
#include <algorithm>

#include "tools/demoassets/assets.h"

namespace demo_assets {

namespace {

constexpr int kTicks = 480;  // per quarter note

struct Event {
  int tick;
  int order;  // note-offs before note-ons at the same tick
  std::vector<uint8_t> bytes;
};

// Queues a note-on and its matching note-off; the two need not be added in time order, since Song
// sorts the events. The channel is ORed into the status byte, so it must be 0 to 15.
void Note(std::vector<Event>* ev, int channel, int key, int start, int length, int velocity) {
  ev->push_back(
      {start, 1, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)}});
  ev->push_back({start + length, 0, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0}});
}

// Writes a MIDI variable-length number: seven bits a byte, high group first, the top bit set on
// all but the last. The groups are collected low first and emitted backwards: 480 becomes 83 60.
// Five bytes hold any 32-bit value.
void PutVarLen(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t buf[5];
  int n = 0;
  buf[n++] = v & 0x7F;
  while (v >>= 7) buf[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n) out->push_back(buf[--n]);
}

std::vector<uint8_t> Song() {
  std::vector<Event> ev;
  // Programs: piano melody, strings, fingered bass; channel 9 is drums.
  ev.push_back({0, 0, {0xC0, 0}});
  ev.push_back({0, 0, {0xC1, 48}});
  ev.push_back({0, 0, {0xC2, 33}});
  ev.push_back({0, 0, {0xB1, 7, 70}});
  // C  Am  F  G, twice.
  static const int kRoots[4] = {48, 45, 41, 43};
  static const int kChords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
  static const int kMelody[32] = {72, 74, 76, 79, 76, 74, 72, 67, 69, 72, 76, 74, 72, 69, 67, 69,
                                  65, 69, 72, 77, 76, 72, 69, 72, 67, 71, 74, 79, 77, 74, 71, 74};
  const int bar = kTicks * 4;
  for (int b = 0; b < 8; ++b) {
    const int c = b % 4, start = b * bar;
    for (int k : kChords[c]) Note(&ev, 1, k, start, bar - 20, 60);
    // The bass alternates between the root an octave down and the root itself: 36, 48, 36, 48 in
    // the C bar.
    for (int q = 0; q < 4; ++q) Note(&ev, 2, kRoots[c] - 12 + (q % 2) * 12, start + q * kTicks, kTicks - 40, 90);
    // Each chord owns eight melody entries: the first pass plays the even ones, the second the odd
    // ones. Bar 0 plays 72, 76, 76, 72 and bar 4 plays 74, 79, 74, 67.
    for (int e = 0; e < 4; ++e)
      Note(&ev, 0, kMelody[(b % 4) * 8 + e * 2 + (b / 4)], start + e * kTicks, kTicks - 30, 96);
    for (int q = 0; q < 8; ++q) Note(&ev, 9, 42, start + q * kTicks / 2, 60, 60);  // closed hi-hat
    Note(&ev, 9, 36, start, 120, 110);                                             // kick
    Note(&ev, 9, 36, start + 2 * kTicks, 120, 100);
    Note(&ev, 9, 38, start + kTicks, 120, 90);  // snare
    Note(&ev, 9, 38, start + 3 * kTicks, 120, 90);
  }
  // Delta times need ascending ticks. Stability keeps the program changes, queued first, ahead of
  // the other events at tick 0.
  std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });
  std::vector<uint8_t> track;
  // Tempo 120 beats a minute.
  track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
  int last = 0;
  for (const Event& e : ev) {
    // The file stores the gap since the previous event, which the sort keeps from being negative.
    PutVarLen(&track, static_cast<uint32_t>(e.tick - last));
    last = e.tick;
    track.insert(track.end(), e.bytes.begin(), e.bytes.end());
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> out = {'M', 'T', 'h',         'd',           0,   0,   0,   6,  0, 0,
                              0,   1,   kTicks >> 8, kTicks & 0xFF, 'M', 'T', 'r', 'k'};
  // The length counts the track's bytes only, so it is taken once the end event is in, and is
  // written high byte first.
  const uint32_t n = static_cast<uint32_t>(track.size());
  out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                         static_cast<uint8_t>(n)});
  out.insert(out.end(), track.begin(), track.end());
  return out;
}

}  // namespace

bool WriteSong(const std::filesystem::path& dir, std::string* error) {
  return WriteFileBytes(dir / "song.mid", Song(), error);
}

}  // namespace demo_assets
