// Standard MIDI files the tests, the benchmark and the fuzz seeds make themselves.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace midi_test {

using Bytes = std::vector<uint8_t>;

inline void PutBe32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void PutBe16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void PutVarLen(Bytes& b, uint32_t v) {
  uint8_t tmp[5];
  int n = 0;
  do {
    tmp[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v && n < 5);
  while (n > 1) b.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
  b.push_back(tmp[0]);
}

// One track's body: events appended with their delta times.
struct Track {
  Bytes data;
  Track& Event(uint32_t delta, std::initializer_list<uint8_t> bytes) {
    PutVarLen(data, delta);
    data.insert(data.end(), bytes);
    return *this;
  }
  Track& Tempo(uint32_t delta, uint32_t us_per_quarter) {
    return Event(delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(us_per_quarter >> 16),
                         static_cast<uint8_t>(us_per_quarter >> 8), static_cast<uint8_t>(us_per_quarter)});
  }
  Track& End(uint32_t delta) { return Event(delta, {0xFF, 0x2F, 0x00}); }
};

inline Bytes Header(uint16_t format, uint16_t tracks, uint16_t division) {
  Bytes b = {'M', 'T', 'h', 'd'};
  PutBe32(b, 6);
  PutBe16(b, format);
  PutBe16(b, tracks);
  PutBe16(b, division);
  return b;
}

inline void AppendChunk(Bytes& b, const char* id, const Bytes& body) {
  b.insert(b.end(), id, id + 4);
  PutBe32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
}

inline Bytes File(uint16_t format, uint16_t division, const std::vector<Track>& tracks) {
  Bytes b = Header(format, static_cast<uint16_t>(tracks.size()), division);
  for (const Track& t : tracks) AppendChunk(b, "MTrk", t.data);
  return b;
}

// A song of `seconds` at 120 beats a minute (division 480) over `tracks` tracks: each track plays
// its own instrument and a note on every eighth, with a volume controller at its start.
inline Bytes Song(int tracks, int seconds) {
  std::vector<Track> list;
  Track tempo;
  tempo.Tempo(0, 500000).End(static_cast<uint32_t>(seconds) * 960);
  list.push_back(tempo);
  for (int t = 0; t < tracks; ++t) {
    const uint8_t ch = static_cast<uint8_t>(t == 9 ? 10 : t % 16);
    Track tr;
    tr.Event(0, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(t * 8 % 128)});
    tr.Event(0, {static_cast<uint8_t>(0xB0 | ch), 7, 100});
    const int notes = seconds * 4;
    for (int n = 0; n < notes; ++n) {
      const uint8_t key = static_cast<uint8_t>(48 + (n * 5 + t * 3) % 36);
      tr.Event(0, {static_cast<uint8_t>(0x90 | ch), key, 90});
      tr.Event(200, {static_cast<uint8_t>(0x80 | ch), key, 0});
      tr.Event(40, {0xFF, 0x01, 0x00});  // an empty text event keeps the eighth-note grid
    }
    tr.End(0);
    list.push_back(tr);
  }
  return File(1, 480, list);
}

}  // namespace midi_test
