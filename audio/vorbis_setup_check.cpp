#include "audio/vorbis_setup_check.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace {

// LSB-first bit reader over one packet; a read past the end sets `failed`.
struct Bits {
  const uint8_t* p;
  size_t size;
  size_t bit = 0;
  bool failed = false;
  uint32_t Read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (bit >= size * 8) {
        failed = true;
        return 0;
      }
      v |= static_cast<uint32_t>((p[bit >> 3] >> (bit & 7)) & 1) << i;
      ++bit;
    }
    return v;
  }
  bool Skip(uint64_t n) {
    if (n > size * 8 - bit) {
      failed = true;
      return false;
    }
    bit += n;
    return true;
  }
};

int ILog(uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Greatest r with r^dim <= entries (dim >= 1).
uint64_t Lookup1Values(uint32_t entries, uint32_t dim) {
  auto fits = [&](uint64_t r) {
    uint64_t p = 1;
    for (uint32_t i = 0; i < dim; ++i)
      if ((p *= r) > entries) return false;
    return true;
  };
  uint64_t r = static_cast<uint64_t>(std::floor(std::pow(static_cast<double>(entries), 1.0 / dim)));
  while (r > 0 && !fits(r)) --r;
  while (fits(r + 1)) ++r;
  return r;
}

bool CodebookSafe(Bits* b) {
  if (b->Read(24) != 0x564342) return false;
  const uint32_t dim = b->Read(16), entries = b->Read(24);
  if (b->failed || dim == 0 || entries == 0) return false;
  if (b->Read(1)) {  // ordered lengths
    uint32_t current = 0;
    b->Read(5);
    while (current < entries && !b->failed) {
      current += b->Read(ILog(entries - current));
      if (current > entries) return false;
    }
  } else {
    const bool sparse = b->Read(1);
    for (uint32_t i = 0; i < entries && !b->failed; ++i)
      if (!sparse || b->Read(1)) b->Read(5);
  }
  const uint32_t lookup = b->Read(4);
  if (lookup > 2) return false;
  if (lookup != 0) {
    b->Read(32);
    b->Read(32);
    const uint32_t value_bits = b->Read(4) + 1;
    b->Read(1);
    const uint64_t values = lookup == 1 ? Lookup1Values(entries, dim) : uint64_t{entries} * dim;
    b->Skip(values * value_bits);
  }
  return !b->failed;
}

bool SetupPacketSafe(const uint8_t* p, size_t size) {
  Bits b{p, size};
  b.Skip(7 * 8);
  const uint32_t books = b.Read(8) + 1;
  if (b.failed) return false;
  for (uint32_t i = 0; i < books; ++i)
    if (!CodebookSafe(&b)) return false;
  return true;
}

// One logical stream: its first three packets go through the library's own header parsing and
// decoder set-up on a scratch state. A set-up that fails part way leaves the library's codebooks
// half made, and a later decode call would run on them, so such a file is refused here.
struct StreamCheck {
  ogg_stream_state stream{};
  vorbis_info info{};
  vorbis_comment comment{};
  int headers = 0;
  bool vorbis = true;
  StreamCheck(int serial) {
    ogg_stream_init(&stream, serial);
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
  }
  ~StreamCheck() {
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_stream_clear(&stream);
  }
  bool HeadersDone() const { return !vorbis || headers >= 3; }
  // False when the stream is a Vorbis stream that the decoder must not see.
  bool Take(ogg_packet* packet) {
    if (HeadersDone()) return true;
    if (headers == 0 && !vorbis_synthesis_idheader(packet)) {
      vorbis = false;
      return true;
    }
    if (headers == 2 && !SetupPacketSafe(packet->packet, static_cast<size_t>(packet->bytes))) return false;
    if (vorbis_synthesis_headerin(&info, &comment, packet) != 0) return false;
    if (++headers < 3) return true;
    vorbis_dsp_state dsp;
    if (vorbis_synthesis_init(&dsp, &info) != 0) return false;
    vorbis_dsp_clear(&dsp);
    return true;
  }
};

}  // namespace

bool VorbisSetupHeadersSafe(const uint8_t* image, size_t size) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(size));
  if (!buffer) {
    ogg_sync_clear(&sync);
    return false;
  }
  if (size) std::memcpy(buffer, image, size);
  ogg_sync_wrote(&sync, static_cast<long>(size));
  std::map<int, std::unique_ptr<StreamCheck>> streams;
  bool safe = true;
  ogg_page page;
  while (safe) {
    const int r = ogg_sync_pageout(&sync, &page);
    if (r == 0) break;
    if (r < 0) continue;  // skipped garbage
    const int serial = ogg_page_serialno(&page);
    auto& check = streams[serial];
    // The decoder puts every page of a serial into one stream until that stream's headers are
    // complete, whatever the page's flags: a beginning page starts a new stream of the serial (a
    // chained file) only after that, and so starts the checks again only then.
    if (check && ogg_page_bos(&page) && check->HeadersDone()) check.reset();
    if (!check) check = std::make_unique<StreamCheck>(serial);
    if (ogg_stream_pagein(&check->stream, &page) != 0) continue;
    ogg_packet packet;
    int got;
    while (safe && (got = ogg_stream_packetout(&check->stream, &packet)) != 0)
      if (got > 0 && !check->Take(&packet)) safe = false;
  }
  streams.clear();
  ogg_sync_clear(&sync);
  return safe;
}
