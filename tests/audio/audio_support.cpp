/*
 * Makes sound files in memory and puts them on disk for tests to load. The two WAVE builders
 * assemble a fmt chunk through Put16 and Put32 and share one function for the RIFF framing, while
 * the Ogg path runs libvorbis and libogg from raw samples to finished pages. A test that patches
 * Ogg bytes reseals the pages afterwards, or their checksums no longer match. Files land in one
 * folder per process.
 */
#include "audio_support.h"

#include <vorbis/vorbisenc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/path.h"

namespace audio_test {

const int16_t kAdpcmCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

namespace {

Bytes Riff(const Bytes& fmt, const Bytes& data) {
  Bytes b = {'R', 'I', 'F', 'F'};
  // The size counts what follows the first eight bytes: a 16-byte fmt and 100 data bytes give 4 +
  // 8 + 16 + 0 + 8 + 100 = 136, in a file of 144 bytes.
  Put32(b, static_cast<uint32_t>(4 + 8 + fmt.size() + (fmt.size() & 1) + 8 + data.size()));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(b, static_cast<uint32_t>(fmt.size()));
  b.insert(b.end(), fmt.begin(), fmt.end());
  // RIFF chunks start at even offsets; this pad byte counts in the RIFF size but not in the
  // chunk's own length.
  if (fmt.size() & 1) b.push_back(0);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  Put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace

Bytes PcmWave(int channels, int rate, int bits, const Bytes& data) {
  Bytes fmt;
  const int align = channels * bits / 8;
  Put16(fmt, 1);
  Put16(fmt, channels);
  Put32(fmt, rate);
  Put32(fmt, rate * align);
  Put16(fmt, align);
  Put16(fmt, bits);
  return Riff(fmt, data);
}

Bytes AdpcmWave(int channels, int rate, int block_align, int samples_per_block, const Bytes& data) {
  Bytes fmt;
  Put16(fmt, 2);
  Put16(fmt, channels);
  Put32(fmt, rate);
  // Whole-number division: 22050 Hz with 512-byte blocks of 1012 samples gives 11155 bytes per
  // second.
  Put32(fmt, rate * block_align / samples_per_block);
  Put16(fmt, block_align);
  Put16(fmt, 4);
  // Counts the bytes after this field: 2 for samples_per_block, 2 for the pair count and 7 * 4 for
  // the pairs.
  Put16(fmt, 32);  // cbSize
  Put16(fmt, samples_per_block);
  Put16(fmt, 7);
  for (const auto& c : kAdpcmCoefficients) {
    Put16(fmt, static_cast<uint16_t>(c[0]));
    Put16(fmt, static_cast<uint16_t>(c[1]));
  }
  return Riff(fmt, data);
}

Bytes Samples16(const std::vector<int16_t>& s) {
  Bytes b;
  for (int16_t v : s) Put16(b, static_cast<uint16_t>(v));
  return b;
}

Bytes OggVorbis(int channels, int rate, const std::vector<int16_t>& samples, const std::vector<std::string>& comments) {
  Bytes out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.3f) != 0) return out;
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  for (const std::string& c : comments) vorbis_comment_add(&vc, c.c_str());
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1234);
  // Vorbis decoders need these three packets, in this order, before any audio; the flush below
  // ends their page so that audio starts on a fresh one.
  ogg_packet header, header_comment, header_code;
  vorbis_analysis_headerout(&vd, &vc, &header, &header_comment, &header_code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &header_comment);
  ogg_stream_packetin(&os, &header_code);
  ogg_page og;
  auto put_page = [&out](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  while (ogg_stream_flush(&os, &og)) put_page(og);
  const size_t frames = samples.size() / channels;
  size_t fed = 0;
  bool eos = false;
  while (!eos) {
    const size_t n = std::min<size_t>(1024, frames - fed);
    if (n == 0) {
      // Zero samples mark the end of input, which makes the encoder flag its last packet; the flag
      // reaches the last page and ends the outer loop.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) buf[c][i] = samples[(fed + i) * channels + c] / 32768.0f;
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      fed += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) {
          put_page(og);
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

namespace {

// The test program's own folder of sound files, removed when the program ends.
struct TempFolder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("engine_audio_test_" + std::to_string(getpid()));
  ~TempFolder() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::string WriteTemp(const std::string& name, const Bytes& bytes) {
  static TempFolder folder;
  const std::filesystem::path& dir = folder.path;
  std::filesystem::create_directories(dir);
  const std::string path = (dir / name).string();
  // The temporary stream closes at the end of this statement, so the bytes are handed over before
  // the cache is dropped and the path returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  InvalidatePathCache();
  return path;
}

namespace {

// Ogg's page checksum (polynomial 0x04C11DB7, not reflected, initial 0).
uint32_t OggPageCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c ^= static_cast<uint32_t>(p[i]) << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
  }
  return c;
}

}  // namespace

void ResealOggPages(Bytes* file) {
  size_t pos = 0;
  while (pos + 27 <= file->size() && std::memcmp(file->data() + pos, "OggS", 4) == 0) {
    const size_t segments = (*file)[pos + 26];
    // A page is 27 fixed bytes, a table of segment lengths and the body: two segments of 255 and
    // 10 bytes make 27 + 2 + 265 = 294.
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i) length += (*file)[pos + 27 + i];
    // Ogg defines the checksum over the page with its own field set to zero.
    std::memset(file->data() + pos + 22, 0, 4);
    const uint32_t crc = OggPageCrc(file->data() + pos, length);
    for (int i = 0; i < 4; ++i) (*file)[pos + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    pos += length;
  }
}

}  // namespace audio_test
