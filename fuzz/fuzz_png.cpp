// Feeds arbitrary bytes to the PNG reader.
#include "fuzz/driver/image_reader_fuzz.h"
#include "fuzz/driver/checksum_repair.h"

ENGINE_FUZZ_REPAIRING_MUTATOR

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageReader(ReadPngMemory, data, size);
}
