// Feeds arbitrary bytes to the sound data decoder as an Ogg Vorbis file.
#include "fuzz/driver/sound_data_fuzz.h"
#include "fuzz/driver/checksum_repair.h"

ENGINE_FUZZ_REPAIRING_MUTATOR

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzSoundData(data, size); }
