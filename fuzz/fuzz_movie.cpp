// Feeds arbitrary bytes to the movie decoder through an in-memory source: open, every picture,
// the whole sound, and a rewind.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/movie_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<MovieDecoder> movie = OpenMovieMemory(data, size);
  if (!movie) return 0;
  std::vector<uint32_t> pixels;
  double seconds = 0;
  for (int i = 0; i < 256 && movie->NextVideoFrame(&pixels, &seconds); ++i) {
    if (pixels.size() != static_cast<size_t>(movie->width()) * movie->height()) __builtin_trap();
  }
  std::vector<int16_t> pcm;
  movie->DecodeAllAudio(22050, 2, &pcm);
  if (pcm.size() % 2 != 0) __builtin_trap();
  if (movie->Rewind()) movie->NextVideoFrame(&pixels, &seconds);
  return 0;
}
