// Sound data: a whole sound file held in memory and delivered as PCM on demand. RIFF WAVE with PCM
// data (as stored) or Microsoft ADPCM data (decoded to 16 bits), and Ogg Vorbis (decoded to 16
// bits through vorbisfile over the memory image).
#pragma once

#include <cstdint>

#include "audio/sound_buffer.h"
#include "audio/sound_slot.h"

// The adaptation table of Microsoft ADPCM, indexed by the 4-bit code.
extern const int32_t g_adpcm_adaptation[16];

// Reads the file (loose, archive member or packed) and opens it into the record's decoder fields:
// 1 / 0. Shows no message; nothing stays allocated on failure.
int OpenSoundData(const char* name, SoundSlot* s);
// The same over a malloc'd image of size bytes, which the record takes over (freed on failure).
int OpenSoundImage(uint8_t* image, uint32_t size, SoundSlot* s);
// Closes the decoder and frees the image and the ADPCM block: 1 (0 for null).
int CloseSoundData(SoundSlot* s);
// Writes exactly `bytes` bytes to out: real data first, then silence; *got (when given) = real
// bytes. 1, or 0 for a null record or buffer.
int ReadSoundPcm(SoundSlot* s, uint8_t* out, uint32_t bytes, uint32_t* got);
// Decodes the ADPCM block that holds read_pos into adpcm_block: 1, or 0 when no whole block is left.
int DecodeAdpcmBlock(SoundSlot* s);
// Moves the decoder to a decoded-byte position (a stream's loop jump).
void SeekSoundData(SoundSlot* s, uint32_t byte);

// WAV fmt fields of an open WAV record (0 for Ogg).
uint16_t WaveFormatTag(const SoundSlot* s);
WaveFormat FileWaveFormat(const SoundSlot* s);
// The format of the buffer the sound plays from (16-bit PCM for Ogg and ADPCM, the file's own for
// PCM, its byte rate taken from its rate and block size).
WaveFormat PlaybackFormat(const SoundSlot* s);
// Decoded length in bytes (64 bits: a hostile header may claim more than a buffer can hold).
uint64_t DecodedSoundBytes(const SoundSlot* s);
// Bytes per decoded frame and frames per second of the decoded sound.
uint32_t DecodedFrameBytes(const SoundSlot* s);
uint32_t DecodedRate(const SoundSlot* s);

// The text after "COMMENT=" of a streaming Ogg slot into out (256 bytes): 1 / 0.
int GetSoundSlotComment(int slot, char* out);
