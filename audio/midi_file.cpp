#include "audio/midi_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kDefaultTempo = 500000;  // 120 beats a minute
constexpr int64_t kMaxUs = std::numeric_limits<int64_t>::max();

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
         p[0];
}

// Reads a variable-length quantity of at most 4 bytes; false when it runs off the end or is longer.
bool ReadVarLen(const uint8_t*& p, const uint8_t* end, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= end) return false;
    const uint8_t b = *p++;
    v = v << 7 | (b & 0x7F);
    if (!(b & 0x80)) {
      *out = v;
      return true;
    }
  }
  return false;
}

struct TickEvent {
  uint64_t tick;
  uint32_t order;  // file order across tracks, so equal ticks keep it
  uint8_t status, data1, data2;
  uint32_t sysex;
};

// Where a track's system-exclusive messages go while it is read.
struct SysExSink {
  std::vector<MidiSysEx>* messages;
  std::vector<uint8_t>* bytes;
};

// One track chunk's body. Returns false only when the event limit is hit.
bool ReadTrack(const uint8_t* p, const uint8_t* end, std::vector<TickEvent>* events, std::vector<MidiTempo>* tempos,
               uint64_t* track_end, uint32_t* order, SysExSink sink) {
  uint64_t tick = 0;
  uint8_t running = 0;
  // A message begun by F0 and awaiting its F7 packets: its first byte in sink.bytes and its tick.
  bool open_sysex = false;
  size_t sysex_start = 0;
  uint64_t sysex_tick = 0;
  while (p < end) {
    uint32_t delta;
    if (!ReadVarLen(p, end, &delta)) break;
    tick += delta;  // at most 2^28 per event over at most 2^26 bytes: no overflow
    if (p >= end) break;
    uint8_t status = *p;
    if (status & 0x80) {
      ++p;
    } else if (running) {
      status = running;
    } else {
      break;  // data byte without a status: the rest of the track is unreadable
    }
    if (status == 0xFF) {
      if (p >= end) break;
      const uint8_t type = *p++;
      uint32_t len;
      if (!ReadVarLen(p, end, &len) || len > static_cast<size_t>(end - p)) break;
      if (type == 0x2F) {
        if (open_sysex) sink.bytes->resize(sysex_start);
        *track_end = tick;
        return true;
      }
      if (type == 0x51 && len == 3) {
        const uint32_t tempo = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
        if (tempo > 0 && tempos->size() < kMidiMaxEvents) tempos->push_back({tick, tempo});
      }
      p += len;
      running = 0;
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      uint32_t len;
      if (!ReadVarLen(p, end, &len) || len > static_cast<size_t>(end - p)) break;
      running = 0;
      if (status == 0xF0) {
        // A new message drops an unfinished one.
        sink.bytes->resize(open_sysex ? sysex_start : sink.bytes->size());
        open_sysex = true;
        sysex_start = sink.bytes->size();
        sysex_tick = tick;
      } else if (!open_sysex) {
        p += len;  // an escape: bytes with no place in a message to the synthesiser
        continue;
      }
      const bool last = len > 0 && p[len - 1] == 0xF7;
      sink.bytes->insert(sink.bytes->end(), p, p + len - (last ? 1 : 0));
      p += len;
      if (last) {
        open_sysex = false;
        if (events->size() >= kMidiMaxEvents) return false;
        sink.messages->push_back(
            {static_cast<uint32_t>(sysex_start), static_cast<uint32_t>(sink.bytes->size() - sysex_start)});
        events->push_back({sysex_tick, (*order)++, 0xF0, 0, 0, static_cast<uint32_t>(sink.messages->size() - 1)});
      }
      continue;
    }
    if (status >= 0xF0) break;  // system common or real-time bytes have no place in a file
    running = status;
    const int bytes = (status & 0xE0) == 0xC0 ? 1 : 2;
    if (end - p < bytes) break;
    if ((p[0] & 0x80) || (bytes == 2 && (p[1] & 0x80))) break;
    TickEvent e{tick, (*order)++, status, p[0], static_cast<uint8_t>(bytes == 2 ? p[1] : 0), 0};
    p += bytes;
    if (events->size() >= kMidiMaxEvents) return false;
    events->push_back(e);
  }
  if (open_sysex) sink.bytes->resize(sysex_start);
  *track_end = tick;
  return true;
}

using u128 = unsigned __int128;

int64_t Saturate(u128 us) { return us > static_cast<u128>(kMaxUs) ? kMaxUs : static_cast<int64_t>(us); }

// Ticks to microseconds for ticks that never go backwards: one pass along the tempo map.
class TempoWalk {
 public:
  explicit TempoWalk(const MidiSong& song) : song_(song) {
    division_ = song.division > 0 ? static_cast<uint32_t>(song.division) : 1;
  }
  int64_t At(uint64_t tick) {
    if (song_.division < 0) return MidiTickToUs(song_, tick);
    while (next_ < song_.tempos.size() && song_.tempos[next_].tick < tick) {
      const MidiTempo& t = song_.tempos[next_++];
      acc_ += static_cast<u128>(t.tick - at_) * tempo_;
      at_ = t.tick;
      tempo_ = t.us_per_quarter;
    }
    return Saturate((acc_ + static_cast<u128>(tick - at_) * tempo_) / division_);
  }

 private:
  const MidiSong& song_;
  uint32_t division_;
  size_t next_ = 0;
  u128 acc_ = 0;  // microseconds times division up to at_
  uint64_t at_ = 0;
  uint32_t tempo_ = kDefaultTempo;
};

}  // namespace

int64_t MidiTickToUs(const MidiSong& song, uint64_t tick) {
  if (song.division < 0) {
    // SMPTE: -division frames a second (29 means 29.97), low byte ticks per frame.
    const int fps = -(song.division >> 8);
    const int per_frame = song.division & 0xFF;
    if (fps <= 0 || per_frame == 0) return 0;
    const u128 num = static_cast<u128>(tick) * (fps == 29 ? 100100u : 100000u) * 10u;
    const u128 den = static_cast<u128>(fps == 29 ? 30 : fps) * per_frame;
    return Saturate(num / den);
  }
  return TempoWalk(song).At(tick);
}

bool ParseMidiFile(const uint8_t* data, size_t size, MidiSong* song) {
  *song = MidiSong{};
  if (!data || size < 14 || size > kMidiMaxFileBytes) return false;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  // A RIFF "RMID" file carries the MIDI file in its "data" chunk.
  if (std::memcmp(p, "RIFF", 4) == 0 && size >= 20 && std::memcmp(p + 8, "RMID", 4) == 0) {
    const uint8_t* c = p + 12;
    const uint8_t* found = nullptr;
    while (end - c >= 8) {
      const uint64_t len = Le32(c + 4);
      if (std::memcmp(c, "data", 4) == 0) {
        found = c + 8;
        end = c + 8 + std::min<uint64_t>(len, static_cast<uint64_t>(end - c - 8));
        break;
      }
      const uint64_t step = 8 + len + (len & 1);
      if (step > static_cast<uint64_t>(end - c)) break;
      c += step;
    }
    if (!found || end - found < 14) return false;
    p = found;
  }
  if (std::memcmp(p, "MThd", 4) != 0) return false;
  const uint64_t header_len = Be32(p + 4);
  if (header_len < 6 || header_len > static_cast<uint64_t>(end - p - 8)) return false;
  song->format = Be16(p + 8);
  const uint16_t declared = Be16(p + 10);
  song->division = static_cast<int16_t>(Be16(p + 12));
  if (song->format > 2 || declared == 0 || song->division == 0) return false;
  if (song->division < 0 && (-(song->division >> 8) <= 0 || (song->division & 0xFF) == 0)) return false;
  p += 8 + header_len;

  std::vector<TickEvent> events;
  uint32_t order = 0;
  uint64_t song_end = 0;
  uint64_t offset = 0;  // format 2: tracks play one after another
  // At most the declared number of tracks; unknown chunks are skipped, each step moves forward.
  while (song->tracks < declared && end - p >= 8) {
    const uint64_t len = Be32(p + 4);
    const uint64_t avail = static_cast<uint64_t>(end - p - 8);
    const bool is_track = std::memcmp(p, "MTrk", 4) == 0;
    const uint8_t* body = p + 8;
    const uint8_t* body_end = body + std::min(len, avail);
    if (is_track) {
      const size_t first = events.size();
      const size_t first_tempo = song->tempos.size();
      uint64_t track_end = 0;
      if (!ReadTrack(body, body_end, &events, &song->tempos, &track_end, &order,
                     SysExSink{&song->sysex, &song->sysex_bytes}))
        return false;
      if (song->format == 2) {
        for (size_t i = first; i < events.size(); ++i) events[i].tick += offset;
        for (size_t i = first_tempo; i < song->tempos.size(); ++i) song->tempos[i].tick += offset;
        offset += track_end;
        track_end = offset;
      }
      song_end = std::max(song_end, track_end);
      ++song->tracks;
    }
    if (len >= avail) break;
    p = body_end;
  }
  if (song->tracks == 0) return false;

  std::stable_sort(song->tempos.begin(), song->tempos.end(),
                   [](const MidiTempo& a, const MidiTempo& b) { return a.tick < b.tick; });
  std::sort(events.begin(), events.end(), [](const TickEvent& a, const TickEvent& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });
  song->length_ticks = song_end;
  song->length_us = MidiTickToUs(*song, song_end);
  song->events.reserve(events.size());
  // Times by one walk along the tempo map rather than a search per event.
  TempoWalk walk(*song);
  for (const TickEvent& e : events) song->events.push_back({walk.At(e.tick), e.status, e.data1, e.data2, e.sysex});
  return true;
}
