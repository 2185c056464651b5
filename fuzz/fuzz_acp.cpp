// LZW decoder over hostile "acp" files, and the encoder's round trip of the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fs/pack_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* out = nullptr;
  uint32_t out_size = 0;
  // The header may promise any size; keep one input cheap.
  if (UnpackFromMemory(data, size, &out, &out_size, 1u << 22)) std::free(out);

  if (size > 0 && size <= 65536) {
    std::vector<uint8_t> packed;
    if (!PackToMemory(data, static_cast<uint32_t>(size), &packed)) std::abort();
    if (!UnpackFromMemory(packed.data(), packed.size(), &out, &out_size) || out_size != size ||
        std::memcmp(out, data, size) != 0) {
      std::abort();
    }
    std::free(out);
  }
  return 0;
}
