/*
 * Fills sound buffers from decoded files in two ways. A static sound is decoded whole through a
 * scratch record that is closed afterwards; a streamed one keeps its decoder open in the slot and
 * plays a looping two-second buffer. StartSoundStream fills the first half, then a thread per
 * stream watches the play cursor and refills the half not being played. Thread and callers share
 * the slot's atomic fields, and the decoder lock keeps a seek from interleaving with a refill. The
 * thread must be joined before the buffer or decoder is released.
 */
#include "audio/sound_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/sound_decode.h"
#include "audio/sound_device.h"
#include "audio/sound_messages.h"
#include "audio/sound_slot.h"
#include "core/config.h"
#include "core/report_error.h"

uint32_t g_sound_margin_ms = 0;

namespace {

std::mutex g_decoder_locks[kSoundSlots];

// Bytes of a static buffer: the decoded sound plus the margin; 0 when it cannot be held.
uint32_t StaticBufferBytes(const WaveFormat& f, uint64_t decoded) {
  // Whole frames are counted before multiplying by the frame size: 100 ms at 44100 Hz with 4-byte
  // frames is 4410 frames, 17640 bytes.
  const uint32_t margin = (g_sound_margin_ms * f.rate / 1000) * f.block_align;
  const uint64_t total = decoded + margin;
  return total > kSndBufferMaxBytes ? 0 : static_cast<uint32_t>(total);
}

// Effects need the sound to last at least 150 ms.
bool LongEnoughForEffects(uint32_t bytes, uint32_t avg_bytes) {
  // At 176400 bytes per second, 26460 bytes give exactly 150 and pass, while one 4-byte frame less
  // rounds down to 149 and fails.
  return avg_bytes != 0 && static_cast<uint64_t>(bytes) * 1000 / avg_bytes >= 150;
}

uint32_t FocusFlag() { return g_global_sound ? kSndGlobalFocus : 0; }

void StopThread(SoundSlot* s) {
  if (!s->thread) return;
  // The request has to be set before the thread is resumed, and is cleared only after the join so
  // that the next thread does not quit at once.
  StoreShared(s->stop_request, 1);
  ResumePlatformThread(s->thread);  // a thread still held at its start must run to see the request
  JoinPlatformThread(s->thread, -1);
  ClosePlatformThread(s->thread);
  s->thread = nullptr;
  StoreShared(s->stop_request, 0);
}

void StreamThreadBody(int slot) {
  SoundSlot* s = &g_sound_slots[slot];
  // True while the second half is the next to refill. It starts true because StartSoundStream has
  // already filled the first, and flipping it gives one refill per half played.
  bool fill_second = true;
  while (!LoadShared(s->stop_request)) {
    uint32_t play = 0;
    s->buffer->GetCurrentPosition(&play);
    const bool in_first = play < s->stream_bytes / 2;
    if (in_first && fill_second) {
      FillStreamHalf(slot, 1);
      fill_second = false;
    } else if (!in_first && !fill_second) {
      FillStreamHalf(slot, 0);
      fill_second = true;
    }
    // Each half lasts about a second, so a 10 ms poll notices a crossing long before the fresh
    // half runs out.
    SleepMs(10);
  }
}

}  // namespace

// The unsigned modulo keeps any slot number inside the table; -1 maps to lock 63.
std::mutex& SoundDecoderLock(int slot) { return g_decoder_locks[static_cast<uint32_t>(slot) % kSoundSlots]; }

int CreateStaticBuffer(int slot, const char* name) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s || !g_dsound || !name || !name[0]) return 0;
  ClearSoundSlotRecord(s);
  static SoundSlot scratch;  // UI thread only
  ClearSoundSlotRecord(&scratch);
  if (!OpenSoundData(name, &scratch)) return 0;
  const WaveFormat f = PlaybackFormat(&scratch);
  uint64_t decoded = DecodedSoundBytes(&scratch);
  uint32_t bytes = StaticBufferBytes(f, decoded);
  // An Ogg file's length comes from its last page, which may claim far more than its pages hold:
  // decode first and size the buffer by what came out, so a small file cannot reserve 256 MB.
  std::vector<uint8_t> pcm;
  if (scratch.is_ogg && bytes) {
    constexpr uint32_t kChunk = 1u << 16;
    while (pcm.size() < decoded) {
      const size_t at = pcm.size();
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kChunk, decoded - at));
      pcm.resize(at + want);
      uint32_t got = 0;
      ReadSoundPcm(&scratch, pcm.data() + at, want, &got);
      pcm.resize(at + got);
      // A short read means the data has ended or cannot be decoded further; what came out so far
      // is kept.
      if (got < want) break;
    }
    decoded = pcm.size();
    bytes = StaticBufferBytes(f, decoded);
  }
  uint32_t flags = kSndStaticFlags | FocusFlag();
  if (LongEnoughForEffects(bytes, f.avg_bytes)) flags |= kSndCtrlFx;
  SoundBuffer* b = bytes ? CreateSoundBuffer(f, bytes, flags) : nullptr;
  if (!b) {
    ReportError(1, kMsgCreateBuffer);
    CloseSoundData(&scratch);
    return 0;
  }
  s->buffer = b;
  s->buffer_flags = flags;
  uint8_t *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  if (b->Lock(0, bytes, &p1, &n1, &p2, &n2) != kSndOk) {
    ReportError(1, kMsgLock);
    CloseSoundData(&scratch);
    return 0;
  }
  if (scratch.is_ogg) {
    if (decoded) std::memcpy(p1, pcm.data(), static_cast<size_t>(decoded));
  } else {
    ReadSoundPcm(&scratch, p1, static_cast<uint32_t>(decoded), nullptr);
  }
  // The margin after the sound is filled with silence, which is 0x80 for unsigned 8-bit samples
  // and 0 for 16-bit ones.
  if (f.bits == 16 || f.bits == 8) std::memset(p1 + decoded, f.bits == 8 ? 0x80 : 0, bytes - decoded);
  if (b->Unlock() != kSndOk) {
    ReportError(1, kMsgUnlock);
    CloseSoundData(&scratch);
    return 0;
  }
  CloseSoundData(&scratch);
  // The cleared record already holds a zero in the last byte, so a name cut to 259 characters
  // stays terminated.
  std::strncpy(s->name, name, sizeof(s->name) - 1);
  s->streaming = 0;
  return 1;
}

int CreateStreamBuffer(int slot, const char* name) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s || !g_dsound || !name) return 0;
  ClearSoundSlotRecord(s);
  // The decoder opens in the slot itself, since later refills go on reading from it.
  if (!OpenSoundData(name, s)) return 0;
  const WaveFormat f = PlaybackFormat(s);
  const uint64_t stream_bytes = 2ull * f.avg_bytes;
  const uint32_t flags = kSndStreamFlags | FocusFlag();
  // A stream is played in two halves of whole frames.
  SoundBuffer* b = stream_bytes <= kSndBufferMaxBytes && f.block_align && stream_bytes % (2ull * f.block_align) == 0
                       ? CreateSoundBuffer(f, static_cast<uint32_t>(stream_bytes), flags)
                       : nullptr;
  if (!b) {
    ReportError(1, kMsgCreateBuffer);
    CloseSoundData(s);
    return 0;
  }
  s->buffer = b;
  s->buffer_flags = flags;
  s->stream_bytes = static_cast<uint32_t>(stream_bytes);
  std::strncpy(s->name, name, sizeof(s->name) - 1);
  s->streaming = 1;
  return 1;
}

int StartSoundStream(int slot, int repeat) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s || !s->buffer || !s->image) return 0;
  s->pause_count = 0;
  s->buffer->Stop();
  // The old thread must be gone before the counters, the decoder position and s->thread are reset,
  // as it uses them too.
  StopThread(s);
  s->buffer->SetCurrentPosition(0);
  ApplySoundEffects(slot);
  s->play_flag = 1;
  StoreShared(s->ended, 0);
  s->repeat = repeat;
  StoreShared(s->written, 0);
  {
    // Playback starts where snd_setpos put it (the start unless moved).
    std::lock_guard<std::mutex> lock(SoundDecoderLock(slot));
    SeekSoundData(s, LoadShared(s->position_base));
  }
  s->thread = StartPlatformThread([slot] { StreamThreadBody(slot); }, THREAD_PRIORITY_NORMAL_LEVEL, true);
  if (!s->thread) return 0;
  // The thread is still held, so this fill cannot race with it. The decoder lock was released
  // above because FillStreamHalf takes the same non-recursive mutex.
  FillStreamHalf(slot, 0);
  s->buffer->Play(true);
  ResumePlatformThread(s->thread);
  return 1;
}

int FillStreamHalf(int slot, int half) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s || !s->buffer) return 0;
  // An earlier refill found no data at all, so by this one the half with the last data has been
  // played.
  if (LoadShared(s->ended)) s->buffer->Stop();
  const uint32_t half_bytes = s->stream_bytes / 2;
  uint8_t* region[2] = {nullptr, nullptr};
  uint32_t size[2] = {0, 0};
  if (s->buffer->Lock(half * half_bytes, half_bytes, &region[0], &size[0], &region[1], &size[1]) != kSndOk) return 0;
  std::lock_guard<std::mutex> lock(SoundDecoderLock(slot));
  uint32_t counted = 0;
  for (int r = 0; r < 2; ++r) {
    uint32_t done = 0;
    bool empty_after_jump = false;
    while (region[r] && done < size[r]) {
      uint32_t got = 0;
      ReadSoundPcm(s, region[r] + done, size[r] - done, &got);
      counted += got;
      if (got == size[r] - done) break;
      // A loop shorter than the region is read several times to fill it. Two empty reads in a row
      // mean the loop start yields nothing, and giving up then prevents an endless loop.
      if (s->repeat && !(got == 0 && empty_after_jump)) {
        // Continue at the loop start in the same region, without a gap.
        SeekSoundData(s, LoadShared(s->loop_start));
        done += got;
        empty_after_jump = got == 0;
        continue;
      }
      // A partial read does not set this; the next refill, which gets nothing, does.
      if (got == 0) StoreShared(s->ended, 1);
      break;
    }
  }
  // Only decoded bytes count, repeats included, because GetSoundSlotPosition derives the position
  // from this total.
  StoreShared(s->written, LoadShared(s->written) + counted);
  s->buffer->Unlock();
  return 1;
}

int CloseSoundStream(int slot) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s) return 0;
  if (s->buffer) {
    s->buffer->Stop();
    s->buffer->SetVolume(kSndVolumeMin);
  }
  if (s->thread) {
    s->pause_count = 0;
    // The thread reads the buffer and decoder without checking for their removal, so it is joined
    // before both are released.
    StopThread(s);
  }
  ReleaseSoundBuffer(s->buffer);
  s->buffer = nullptr;
  CloseSoundData(s);
  return 1;
}

int SetSoundMargin(int ms) {
  // Affects static buffers created from now on; existing ones keep their size.
  g_sound_margin_ms = static_cast<uint32_t>(ms);
  return 1;
}
