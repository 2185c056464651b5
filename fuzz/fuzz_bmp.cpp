// Feeds arbitrary bytes to the BMP reader.
#include "fuzz/driver/image_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageReader(ReadBmpMemory, data, size);
}
