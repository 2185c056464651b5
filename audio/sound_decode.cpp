/*
 * Turns a sound file held in memory into PCM bytes for a SoundSlot. Opening tells Ogg Vorbis from
 * RIFF WAVE by the first bytes and leaves pointers into the image, which the slot then owns.
 * ReadSoundPcm hands each request to the Ogg, ADPCM or PCM reader, which fills what it cannot
 * decode with silence and reports the decoded bytes apart. For Ogg, s->data is the moving cursor
 * of the vorbisfile callbacks; for WAVE it stays at the data chunk's start and read_pos counts
 * decoded bytes from there. Closing frees the image, and with it everything those pointers refer
 * to.
 */
#include "audio/sound_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/vorbis_setup_check.h"
#include "core/report_error.h"
#include "fs/exp_file.h"
#include "platform/audio_rate.h"

// Factors for the next step size in 1/256ths, indexed by the raw 4-bit code. Small codes shrink
// the step (230/256 is about 0.9), large ones grow it: code 8, which means -8, triples it
// (768/256).
const int32_t g_adpcm_adaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

namespace {

// A persistent run of decoding holes in an Ogg stream is treated as its end after this many reads.
constexpr int kMaxOggHoles = 64;
// The ADPCM step size is kept below this, far past the point where every non-zero code saturates,
// so hostile data cannot overflow the arithmetic.
constexpr int64_t kMaxAdpcmDelta = int64_t{1} << 40;

// Values are put together byte by byte as little-endian, so they can be read at any address; chunk
// contents need not be aligned.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int16_t I16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Memory callbacks of vorbisfile: the data source is the record, `data` its cursor.
size_t OggMemoryRead(void* ptr, size_t size, size_t count, void* source) {
  SoundSlot* s = static_cast<SoundSlot*>(source);
  if (!s->image || size == 0) return 0;
  // Reads are cut to what remains of the image; at its end this gives 0, which vorbisfile takes as
  // the end of the file.
  const size_t left = s->image_size - static_cast<size_t>(s->data - s->image);
  const size_t n = std::min(size * count, left);
  std::memcpy(ptr, s->data, n);
  s->data += n;
  return n / size;
}

int OggMemorySeek(void* source, ogg_int64_t offset, int whence) {
  SoundSlot* s = static_cast<SoundSlot*>(source);
  if (!s->image) return -1;
  const int64_t size = s->image_size, cur = s->data - s->image;
  int64_t to;
  switch (whence) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = cur + offset; break;
    case SEEK_END: to = size + offset; break;
    default: return 0;
  }
  // The position just past the last byte is allowed: vorbisfile seeks to the end and asks for the
  // position to learn the length.
  if (offset < -size || offset > size || to < 0 || to > size) return -1;
  s->data = s->image + to;
  return 0;
}

// Frees nothing, because the image belongs to the slot and FreeDecoder releases it.
int OggMemoryClose(void* source) { return static_cast<SoundSlot*>(source)->image ? 0 : -1; }

long OggMemoryTell(void* source) {
  SoundSlot* s = static_cast<SoundSlot*>(source);
  return s->image ? static_cast<long>(s->data - s->image) : -1;
}

int OpenOgg(SoundSlot* s) {
  // The callbacks read through this cursor, so it must be at the start before ov_open_callbacks
  // runs.
  s->data = s->image;
  s->data_size = s->image_size;
  s->bitstream = -1;
  // Has to come before ov_open_callbacks, which parses these same headers.
  if (!VorbisSetupHeadersSafe(s->image, s->image_size)) return 0;
  const ov_callbacks callbacks{OggMemoryRead, OggMemorySeek, OggMemoryClose, OggMemoryTell};
  if (ov_open_callbacks(s, &s->vorbis_file, nullptr, 0, callbacks) < 0) return 0;
  const vorbis_info* info = ov_info(&s->vorbis_file, -1);
  if (!info || info->channels < 1 || info->channels > 255 || !IsAudioRate(info->rate)) {
    // From here on the open succeeded, so a refusal has to release the decoder; a failed
    // ov_open_callbacks leaves nothing to clear.
    ov_clear(&s->vorbis_file);
    return 0;
  }
  s->channels = static_cast<uint16_t>(info->channels);
  s->rate = static_cast<int32_t>(info->rate);
  const ogg_int64_t total = ov_pcm_total(&s->vorbis_file, -1);
  s->total_samples = total < 0 ? 0 : static_cast<int32_t>(std::min<ogg_int64_t>(total, INT32_MAX));
  // Set last, since CloseSoundData calls ov_clear only on a slot marked this way.
  s->is_ogg = 1;
  return 1;
}

// Finds a chunk of the given id among the chunks from pos to end; its contents' offset and
// stored size. Chunk sizes are taken in 64 bits and chunks start on even offsets.
bool FindChunk(const uint8_t* image, uint64_t pos, uint64_t end, const char* id, uint64_t* content, uint64_t* size) {
  while (pos + 8 <= end) {
    const uint64_t n = U32(image + pos + 4);
    if (std::memcmp(image + pos, id, 4) == 0) {
      *content = pos + 8;
      *size = n;
      return true;
    }
    // An odd size is followed by a pad byte: a chunk at 12 with 5 bytes puts the next one at 12 +
    // 8 + 5 + 1 = 26. The step is at least 8 and cannot wrap in 64 bits, so the loop ends whatever
    // size is claimed.
    pos += 8 + n + (n & 1);
  }
  return false;
}

int OpenWave(SoundSlot* s) {
  const uint8_t* im = s->image;
  const uint64_t file = s->image_size;
  if (file < 12 || std::memcmp(im, "RIFF", 4) != 0 || std::memcmp(im + 8, "WAVE", 4) != 0) return 0;
  // The RIFF size counts from byte 8. The smaller bound wins, so a truncated file is not read past
  // its end and data after the RIFF chunk is ignored; a size too small for any chunk just finds
  // none.
  const uint64_t riff_end = std::min<uint64_t>(file, 8 + static_cast<uint64_t>(U32(im + 4)));
  uint64_t fmt = 0, fmt_size = 0;
  if (!FindChunk(im, 12, riff_end, "fmt ", &fmt, &fmt_size)) return 0;
  // Only what lies inside the file is read, whatever the chunk claims.
  const uint64_t fmt_avail = std::min(fmt_size, riff_end - fmt);
  // The fields read below reach up to byte 16, where the bits per sample end.
  if (fmt_avail < 16) return 0;
  s->format = im + fmt;
  s->format_size = static_cast<uint32_t>(fmt_avail);
  const uint16_t tag = U16(s->format), channels = U16(s->format + 2), align = U16(s->format + 12),
                 bits = U16(s->format + 14);
  const uint32_t rate = U32(s->format + 4);
  if (channels == 0 || !IsAudioRate(rate) || align == 0) return 0;
  if (tag == 1) {
    // Refuses samples under 8 bits, as 4 / 8 is 0 in whole bytes; DecodedFrameBytes uses the same
    // product and so cannot return 0 for PCM.
    if (bits / 8 * channels == 0) return 0;
  } else if (tag == 2) {
    // The samples per block sit at 18, the coefficient count at 20 and the table from 22;
    // DecodeAdpcmBlock subtracts 22 from the size and keeps state for two channels at most.
    if (fmt_avail < 22 || channels > 2) return 0;
    const uint32_t per_block = U16(s->format + 18);
    // Every block must hold its header and all its codes.
    const uint64_t need = 7ull * channels + ((per_block > 2 ? per_block - 2ull : 0) * channels + 1) / 2;
    // For stereo with 244 samples per block the need is 14 header bytes plus (242 * 2 + 1) / 2 =
    // 242 code bytes, 256 in all. A larger block passes, and its surplus bytes are skipped.
    if (per_block < 2 || align < need) return 0;
    s->adpcm_block_bytes = per_block * channels * 2;
    s->adpcm_block = static_cast<int16_t*>(std::calloc(s->adpcm_block_bytes / 2, sizeof(int16_t)));
    if (!s->adpcm_block) return 0;
  } else {
    return 0;
  }
  const uint64_t after_fmt = fmt + fmt_size + (fmt_size & 1);
  uint64_t data = 0, data_size = 0;
  // The search starts behind fmt, so a data chunk placed before it is not found. On failure the
  // ADPCM block allocated above is released by OpenSoundImage through FreeDecoder.
  if (!FindChunk(im, after_fmt, riff_end, "data", &data, &data_size)) return 0;
  s->data = im + data;
  // A chunk that claims more than the file holds is cut to what is there.
  s->data_size = static_cast<uint32_t>(std::min(data_size, riff_end - data));
  return 1;
}

// The 4-bit codes of one ADPCM block after its header: high nibble first, alternating channels in
// stereo (sample i of the block, counted over all channels, takes the high nibble when i is even).
// The channel count is a template argument so the per-channel state stays in registers.
template <int kCh>
void DecodeAdpcmCodes(const uint8_t* code_byte, uint32_t per_block, const int32_t* c1, const int32_t* c2,
                      int64_t* delta_in, int64_t* s1_in, int64_t* s2_in, int16_t* out) {
  int64_t delta[kCh], s1[kCh], s2[kCh];
  for (int c = 0; c < kCh; ++c) {
    delta[c] = delta_in[c];
    s1[c] = s1_in[c];
    s2[c] = s2_in[c];
  }
  bool high = true;
  // Starts at 2 because the first two samples of each channel come from the block header, written
  // by the caller.
  for (uint32_t frame = 2; frame < per_block; ++frame) {
    for (int c = 0; c < kCh; ++c) {
      const int code = high ? (*code_byte >> 4) : (*code_byte++ & 0x0F);
      high = !high;
      const int64_t d = delta[c];
      // The new step serves the next sample; this one still uses d. With code 8 and d = 16 the
      // sample moves by -8 * 16 = -128 and the step becomes 768 * 16 >> 8 = 48. The floor of 16
      // keeps the step from dying out at zero.
      delta[c] = std::clamp<int64_t>((g_adpcm_adaptation[code] * d) >> 8, 16, kMaxAdpcmDelta);
      // Coefficients are in 1/256ths: 512 and -256 with previous samples 100 and 90 predict (51200
      // - 23040) >> 8 = 110, the straight line through both.
      const int64_t predicted = (c1[c] * s1[c] + c2[c] * s2[c]) >> 8;
      const int64_t sample = std::clamp<int64_t>(predicted + (code >= 8 ? code - 16 : code) * d, -32768, 32767);
      *out++ = static_cast<int16_t>(sample);
      s2[c] = s1[c];
      s1[c] = sample;
    }
  }
}

void FreeDecoder(SoundSlot* s) {
  std::free(s->image);
  std::free(s->adpcm_block);
  s->image = nullptr;
  s->adpcm_block = nullptr;
  s->image_size = 0;
  // format and data point into the image just freed, so they are reset with it.
  s->format = nullptr;
  s->format_size = 0;
  s->data = nullptr;
  s->data_size = 0;
  s->adpcm_block_bytes = 0;
  s->adpcm_left = 0;
}

int ReadOgg(SoundSlot* s, uint8_t* out, uint32_t bytes, uint32_t* got) {
  uint32_t done = 0;
  int holes = 0;
  while (done < bytes) {
    const int ask = static_cast<int>(std::min<uint32_t>(bytes - done, 1u << 20));
    // Asks for little-endian, 16-bit, signed samples. One call may return far less than asked,
    // hence the loop.
    const long r = ov_read(&s->vorbis_file, reinterpret_cast<char*>(out + done), ask, 0, 2, 1, &s->bitstream);
    if (r > 0) {
      done += static_cast<uint32_t>(std::min<long>(r, ask));
      // Only failures in a row count: any good read starts the count again, and the 65th failure
      // without one ends the stream.
      holes = 0;
    } else if (r == 0 || ++holes > kMaxOggHoles) {
      break;
    }
  }
  std::memset(out + done, 0, bytes - done);
  if (got) *got = done;
  return 1;
}

int ReadAdpcm(SoundSlot* s, uint8_t* out, uint32_t bytes, uint32_t* got) {
  uint32_t done = 0;
  while (done < bytes) {
    // adpcm_left is the part of the decoded block not handed out yet. At zero the block containing
    // read_pos is decoded; failure there means the end of the data.
    if (s->adpcm_left <= 0 && !DecodeAdpcmBlock(s)) break;
    const uint32_t n = std::min<uint32_t>(bytes - done, static_cast<uint32_t>(s->adpcm_left));
    // The unread part lies at the block's end: with 176 of 976 bytes left, the copy starts at byte
    // 800.
    std::memcpy(out + done, reinterpret_cast<uint8_t*>(s->adpcm_block) + (s->adpcm_block_bytes - s->adpcm_left), n);
    done += n;
    s->read_pos += n;
    s->adpcm_left -= static_cast<int32_t>(n);
  }
  std::memset(out + done, 0, bytes - done);
  if (got) *got = done;
  return 1;
}

int ReadPcm(SoundSlot* s, uint8_t* out, uint32_t bytes, uint32_t* got) {
  // SeekSoundData stores positions unchecked, so read_pos may lie past the data; the test keeps
  // the unsigned subtraction from wrapping.
  const uint32_t left = s->data_size > s->read_pos ? s->data_size - s->read_pos : 0;
  const uint32_t n = std::min(left, bytes);
  std::memcpy(out, s->data + s->read_pos, n);
  s->read_pos += n;
  std::memset(out + n, U16(s->format + 14) == 8 ? 0x80 : 0, bytes - n);
  if (got) *got = n;
  return 1;
}

}  // namespace

// Overwrites the pointers without freeing them, so an open slot has to go through CloseSoundData
// first.
void ClearSoundSlotRecord(SoundSlot* s) { std::memset(static_cast<void*>(s), 0, sizeof(*s)); }

int OpenSoundImage(uint8_t* image, uint32_t size, SoundSlot* s) {
  if (!s || !image) {
    // The image is taken over on every path, even without a slot to put it in. It must come from
    // malloc, since it is released with free.
    std::free(image);
    return 0;
  }
  s->image = image;
  s->image_size = size;
  s->read_pos = 0;
  s->adpcm_left = 0;
  const int ok = size >= 4 && std::memcmp(image, "OggS", 4) == 0 ? OpenOgg(s) : OpenWave(s);
  if (!ok) FreeDecoder(s);
  return ok;
}

namespace {

// The file layer names a file it cannot open or read; one read whole that holds no sound gets no
// box either, so the author learns on stderr (and in Debug Output) why the load answered 0.
int NotASound(const char* name) {
  ReportNotice((std::string(name) + " : not loaded: not an Ogg Vorbis sound nor a RIFF WAVE of PCM or ADPCM "
                                    "samples with fmt and data chunks")
                   .c_str());
  return 0;
}

}  // namespace

int OpenSoundData(const char* name, SoundSlot* s) {
  if (!name || !s) return 0;
  ExpFile* f = OpenExpFile(name);
  if (!f) return 0;
  const int size = GetExpFileSize(f);
  uint8_t* image = size > 0 ? static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size))) : nullptr;
  uint32_t got = 0;
  // A short read counts as a failure, so a partly filled image is never parsed.
  const bool read = image && ReadExpFile(f, image, size, &got) && got == static_cast<uint32_t>(size);
  CloseExpFile(f);
  if (!read) {
    std::free(image);
    return size == 0 ? NotASound(name) : 0;
  }
  // On failure OpenSoundImage has already freed the image, so it is not freed here.
  return OpenSoundImage(image, static_cast<uint32_t>(size), s) ? 1 : NotASound(name);
}

int CloseSoundData(SoundSlot* s) {
  if (!s) return 0;
  // Goes before FreeDecoder, because ov_clear calls the close callback, which still looks at the
  // image.
  if (s->is_ogg) ov_clear(&s->vorbis_file);
  s->is_ogg = 0;
  FreeDecoder(s);
  return 1;
}

int DecodeAdpcmBlock(SoundSlot* s) {
  if (!s->image || !s->adpcm_block || s->adpcm_block_bytes == 0) return 0;
  const uint8_t* f = s->format;
  const int ch = U16(f + 2) == 1 ? 1 : 2;
  const uint32_t align = U16(f + 12), per_block = U16(f + 18);
  // read_pos counts decoded bytes, the offset encoded ones. With 976 decoded bytes per 256-byte
  // block, position 2000 lies in block 2, at offset 512.
  const uint64_t offset = static_cast<uint64_t>(s->read_pos / s->adpcm_block_bytes) * align;
  // An incomplete last block is not decoded; the sound ends before it.
  if (offset + align > s->data_size) return 0;
  const uint8_t* p = s->data + offset;
  // Predictor indexes outside the fmt chunk's table predict from nothing (both coefficients 0).
  const uint32_t table = std::min<uint32_t>(U16(f + 20), (s->format_size - 22) / 4);
  int32_t c1[2], c2[2];
  int64_t delta[2], s1[2], s2[2];
  for (int c = 0; c < ch; ++c) {
    const uint32_t k = p[c];
    c1[c] = k < table ? I16(f + 22 + 4 * k) : 0;
    c2[c] = k < table ? I16(f + 24 + 4 * k) : 0;
    // The header stores each field for all channels in turn: predictor bytes, steps, newer
    // samples, older samples. In stereo they start at 0, 2, 6 and 10, and the codes follow at 14.
    delta[c] = I16(p + ch + 2 * c);
    s1[c] = I16(p + 3 * ch + 2 * c);
    s2[c] = I16(p + 5 * ch + 2 * c);
  }
  int16_t* out = s->adpcm_block;
  // The older sample is played first, so s2 is written ahead of s1.
  for (int c = 0; c < ch; ++c) out[c] = static_cast<int16_t>(s2[c]);
  for (int c = 0; c < ch; ++c) out[ch + c] = static_cast<int16_t>(s1[c]);
  if (ch == 1) {
    DecodeAdpcmCodes<1>(p + 7, per_block, c1, c2, delta, s1, s2, out + 2);
  } else {
    DecodeAdpcmCodes<2>(p + 14, per_block, c1, c2, delta, s1, s2, out + 4);
  }
  // After a seek the position may lie inside the block: at 2000 with 976-byte blocks, 48 bytes are
  // skipped and 928 are left.
  s->adpcm_left = static_cast<int32_t>(s->adpcm_block_bytes - s->read_pos % s->adpcm_block_bytes);
  return 1;
}

int ReadSoundPcm(SoundSlot* s, uint8_t* out, uint32_t bytes, uint32_t* got) {
  if (!s || !out) return 0;
  if (got) *got = 0;
  if (!s->image) {
    // A slot without an image reads as silence and still succeeds, with a decoded count of 0.
    std::memset(out, 0, bytes);
    return 1;
  }
  if (s->is_ogg) return ReadOgg(s, out, bytes, got);
  if (WaveFormatTag(s) == 2) return ReadAdpcm(s, out, bytes, got);
  return ReadPcm(s, out, bytes, got);
}

void SeekSoundData(SoundSlot* s, uint32_t byte) {
  if (!s->image) return;
  if (s->is_ogg) {
    // Vorbisfile seeks by sample frame: byte 10000 of 16-bit stereo is frame 2500.
    ov_pcm_seek(&s->vorbis_file, byte / (s->channels * 2u));
  } else {
    s->read_pos = byte;
    // Drops the decoded block, so the next ADPCM read decodes the one at the new position.
    s->adpcm_left = 0;
  }
}

uint16_t WaveFormatTag(const SoundSlot* s) { return s->is_ogg || !s->format ? 0 : U16(s->format); }

WaveFormat FileWaveFormat(const SoundSlot* s) {
  WaveFormat w;
  if (s->is_ogg || !s->format) return w;
  const uint8_t* f = s->format;
  w.tag = U16(f);
  w.channels = U16(f + 2);
  w.rate = U32(f + 4);
  w.avg_bytes = U32(f + 8);
  w.block_align = U16(f + 12);
  w.bits = U16(f + 14);
  // A 16-byte fmt chunk ends before this field, which then counts as 0.
  w.cb_size = s->format_size >= 18 ? U16(f + 16) : 0;
  return w;
}

WaveFormat PlaybackFormat(const SoundSlot* s) {
  if (!s->is_ogg && WaveFormatTag(s) == 1) {
    // The byte rate follows from the other fields; a file that states another one still plays
    // (and streams through a buffer of whole frames).
    WaveFormat w = FileWaveFormat(s);
    w.avg_bytes = w.rate * w.block_align;
    return w;
  }
  WaveFormat w;
  w.tag = 1;
  w.channels = s->is_ogg ? s->channels : FileWaveFormat(s).channels;
  w.rate = s->is_ogg ? static_cast<uint32_t>(s->rate) : FileWaveFormat(s).rate;
  // Ogg and ADPCM both decode to 16-bit samples, so the playback format differs from what the file
  // states.
  w.bits = 16;
  w.block_align = static_cast<uint16_t>(w.channels * 2);
  w.avg_bytes = w.rate * w.block_align;
  return w;
}

uint64_t DecodedSoundBytes(const SoundSlot* s) {
  if (!s->image) return 0;
  if (s->is_ogg) return static_cast<uint64_t>(s->total_samples) * s->channels * 2;
  const WaveFormat w = FileWaveFormat(s);
  // Only whole blocks count, as in DecodeAdpcmBlock: 1000 bytes in 256-byte blocks make 3 blocks,
  // or 2928 bytes at 976 each. OpenWave refuses a block size of 0, so the division holds.
  if (w.tag == 2) return static_cast<uint64_t>(s->data_size / w.block_align) * s->adpcm_block_bytes;
  return s->data_size;
}

uint32_t DecodedFrameBytes(const SoundSlot* s) {
  if (s->is_ogg) return s->channels * 2u;
  const WaveFormat w = FileWaveFormat(s);
  return w.tag == 2 ? w.channels * 2u : static_cast<uint32_t>(w.bits / 8) * w.channels;
}

uint32_t DecodedRate(const SoundSlot* s) { return s->is_ogg ? static_cast<uint32_t>(s->rate) : FileWaveFormat(s).rate; }

int GetSoundSlotComment(int slot, char* out) {
  SoundSlot* s = GetSoundSlot(slot);
  if (!s || !s->buffer || !s->image || !out) return 0;
  // Emptied before the search, so a caller sees an empty string when there is no matching comment.
  out[0] = 0;
  if (!s->is_ogg) return 0;
  const vorbis_comment* vc = ov_comment(&s->vorbis_file, -1);
  if (!vc) return 0;
  for (int i = 0; i < vc->comments; ++i) {
    const char* text = vc->user_comments[i];
    const int len = vc->comment_lengths ? vc->comment_lengths[i] : 0;
    if (!text || len < 8 || std::memcmp(text, "COMMENT=", 8) != 0) continue;
    // At most 255 characters and the terminator are written, so out needs room for 256 bytes. The
    // first comment that matches wins, and the tag is compared in upper case only.
    const int n = std::min(len - 8, 255);
    std::memcpy(out, text + 8, static_cast<size_t>(n));
    out[n] = 0;
    return 1;
  }
  return 0;
}
