// Lengths and play positions of sound slots in milliseconds, moving a stopped slot's position and
// the loop start of a repeating stream. A stream's position counts decoded bytes, since its buffer
// is only a two-second window onto the sound.
#include <algorithm>
#include <mutex>

#include "audio/sound_decode.h"
#include "audio/sound_slot.h"
#include "audio/sound_stream.h"
#include "core/subsystem_services.h"

namespace {

// The byte offset of t milliseconds (t unsigned), lowered to a whole frame.
uint64_t MsToBytes(const SoundSlot* s, int ms) {
  const uint64_t frame = DecodedFrameBytes(s);
  if (frame == 0) return UINT64_MAX;
  const uint64_t x = static_cast<uint64_t>(DecodedRate(s)) * frame * static_cast<uint32_t>(ms) / 1000;
  return x / frame * frame;
}

bool HasStreamDecoder(const SoundSlot* s) { return s->buffer && s->image; }

// With a non-repeating stream's data run out (`ended`, set once playback has entered the half that
// holds the last data), whether the play cursor has passed that last byte: it is in the silent
// rest of that half, or already in the other half (until the next refill stops the buffer).
bool PastEndOfData(const SoundSlot* s, uint32_t written, uint32_t play) {
  const uint32_t half = s->stream_bytes / 2;
  if (written == 0) return true;
  const uint32_t last = (written - 1) % s->stream_bytes;  // offset of the last data byte
  return play / half != last / half || play > last;
}

}  // namespace

int SetSoundSlotLoopStart(int slot, int ms) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s || !s->streaming || !HasStreamDecoder(s)) return 0;
  const uint64_t x = MsToBytes(s, ms);
  if (x < DecodedSoundBytes(s)) StoreShared(s->loop_start, static_cast<uint32_t>(x));
  return 1;
}

int SetSoundSlotPosition(int slot, int ms) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s || !s->buffer || (s->streaming && !s->image)) return 0;
  if (s->buffer->GetStatus() & kSndStatusPlaying) return 0;
  if (!s->streaming) {
    const WaveFormat& f = s->buffer->format();
    const uint64_t byte = static_cast<uint64_t>(f.rate) * static_cast<uint32_t>(ms) / 1000 * (f.bits / 8) * f.channels;
    // A position past the end is ignored, as for streams.
    if (byte < s->buffer->size()) s->buffer->SetCurrentPosition(static_cast<uint32_t>(byte));
    return 1;
  }
  const uint64_t x = MsToBytes(s, ms);
  if (x >= DecodedSoundBytes(s)) return 1;
  std::lock_guard<std::mutex> lock(SoundDecoderLock(slot));
  StoreShared(s->position_base, static_cast<uint32_t>(x));
  SeekSoundData(s, static_cast<uint32_t>(x));
  return 1;
}

int GetSoundSlotPosition(int slot) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s || !s->buffer || (s->streaming && !s->image)) return 0;
  if (!(s->buffer->GetStatus() & kSndStatusPlaying)) return 0;
  const WaveFormat& f = s->buffer->format();
  uint32_t play = 0;
  s->buffer->GetCurrentPosition(&play);
  uint64_t pos = play;
  if (s->streaming) {
    const uint32_t written = LoadShared(s->written);
    const uint64_t length = DecodedSoundBytes(s);
    const uint64_t end = static_cast<uint64_t>(LoadShared(s->position_base)) + written;
    if (!s->repeat && LoadShared(s->ended) && PastEndOfData(s, written, play)) {
      // The silent tail after the last data: the position stays at the end of the sound (the
      // distance formula below would wrap round the buffer and jump back up to two seconds).
      pos = std::min(end, length);
    } else {
      int64_t d = static_cast<int64_t>(written % s->stream_bytes) - play;
      if (d <= 0) d += s->stream_bytes;
      pos = end >= static_cast<uint64_t>(d) ? end - static_cast<uint64_t>(d) : 0;
      const uint64_t loop = LoadShared(s->loop_start);
      if (pos >= length && loop < length) pos = loop + (pos - loop) % (length - loop);
      if (!s->repeat) pos = std::min(pos, length);
    }
  }
  const double bytes_per_ms = static_cast<double>((f.bits / 8) * f.channels * f.rate) / 1000.0;
  return bytes_per_ms > 0 ? static_cast<int>(static_cast<double>(pos) / bytes_per_ms) : 0;
}

int GetSoundSlotLength(int slot) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s || !s->buffer || !s->image) return 0;
  uint64_t ms = 0;
  if (s->is_ogg) {
    ms = s->rate ? static_cast<uint64_t>(s->total_samples) * 1000 / static_cast<uint32_t>(s->rate) : 0;
  } else {
    const WaveFormat w = FileWaveFormat(s);
    if (w.tag == 2) {
      ms = static_cast<uint64_t>(s->data_size / w.block_align) *
           static_cast<uint32_t>(s->format[18] | s->format[19] << 8) * 1000 / w.rate;
    } else if (w.tag == 1) {
      const uint32_t frame = static_cast<uint32_t>(w.bits / 8) * w.channels;
      ms = frame ? static_cast<uint64_t>(s->data_size / frame) * 1000 / w.rate : 0;
    }
  }
  return static_cast<int>(ms);
}
