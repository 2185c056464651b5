// The sound slot record shared by decoding, buffers and streaming, positions, the device and the
// slot operations, and the table of 64 slots.
#pragma once

// The stock callbacks would be unused statics in every file that includes this.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <atomic>
#include <cstdint>

#include "audio/sound_buffer.h"
#include "audio/sound_effects_params.h"
#include "platform/thread.h"

constexpr int kSoundSlots = 64;

struct SoundSlot {
  char name[260];         // file the slot was loaded from; empty = no sound
  int32_t play_flag;      // loop argument of the last play (a stream: 1)
  int32_t pause_count;    // nesting depth of pauses
  SoundBuffer* buffer;    // null = empty slot
  uint32_t buffer_flags;  // creation flags of the buffer
  ThreadHandle thread;    // streaming thread or null
  uint32_t stream_bytes;  // size of a streaming buffer
  int32_t streaming;      // 1 = streaming slot
  int32_t stop_request;   // 1 ends the streaming thread (atomic access)
  int32_t ended;          // stream: the data has run out (atomic access)
  int32_t repeat;         // stream: continue at loop_start at the end of the data
  uint32_t written;       // stream: real-data bytes placed into the buffer (atomic access)
  // Decoder state.
  int32_t is_ogg;
  OggVorbis_File vorbis_file;
  uint16_t channels;       // Ogg
  int32_t rate;            // Ogg
  int32_t total_samples;   // Ogg: frames (0 when unknown)
  int32_t bitstream;       // Ogg: logical stream for ov_read
  uint8_t* image;          // the whole file; null when no decoder is open
  uint32_t image_size;     // bytes in image
  const uint8_t* format;   // WAV: the fmt chunk's contents inside image
  uint32_t format_size;    // WAV: bytes of the fmt chunk inside image
  const uint8_t* data;     // WAV: data chunk; Ogg: read cursor
  uint32_t data_size;      // WAV: data bytes inside image; Ogg: file size
  uint32_t read_pos;       // WAV: decoded bytes delivered
  uint32_t position_base;  // stream: decoded-byte position playback started from (atomic access)
  uint32_t loop_start;     // stream: decoded-byte position a repeat continues at (atomic access)
  uint32_t adpcm_block_bytes;
  int16_t* adpcm_block;
  int32_t adpcm_left;
  uint32_t fx_mask;
  uint8_t fx[8][28];  // parameter blocks of effect bits 0..7 (chorus .. reverb)
};

extern SoundSlot g_sound_slots[kSoundSlots];

// The slot for a number below 64 (unsigned), else null.
inline SoundSlot* GetSoundSlot(int slot) {
  return static_cast<uint32_t>(slot) < kSoundSlots ? &g_sound_slots[slot] : nullptr;
}

// Empties a record (every field zero).
void ClearSoundSlotRecord(SoundSlot* s);

// The 32-bit fields the UI thread and a streaming thread share.
inline uint32_t LoadShared(const uint32_t& v) { return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(v)).load(); }
inline int32_t LoadShared(const int32_t& v) { return std::atomic_ref<int32_t>(const_cast<int32_t&>(v)).load(); }
inline void StoreShared(uint32_t& v, uint32_t x) { std::atomic_ref<uint32_t>(v).store(x); }
inline void StoreShared(int32_t& v, int32_t x) { std::atomic_ref<int32_t>(v).store(x); }
