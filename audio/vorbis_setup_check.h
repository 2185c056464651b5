// A check of Ogg Vorbis headers made before vorbisfile sees the file. The library divides by a
// codebook's dimension count and loops over it without checking that it is not 0, and a decoder
// set-up that fails part way (a bad Huffman tree) leaves half-made codebooks that a later read
// decodes with; either way a crafted setup header crashes or hangs it. Such files are refused.
#pragma once

#include <cstddef>
#include <cstdint>

// True when every Vorbis stream in the Ogg image has headers the decoder sets up from completely,
// with well-formed codebooks of at least one dimension each.
bool VorbisSetupHeadersSafe(const uint8_t* image, size_t size);
