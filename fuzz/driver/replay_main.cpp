// Stand-in for libFuzzer's main when the build has no libFuzzer: replays every file of a corpus
// folder, then feeds a fixed number of deterministic mutations of them to the target. Under the
// sanitizer build this runs every parser over hostile input in CI with a repeatable sequence.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// A target may bring its own mutator (built on LLVMFuzzerMutate below), as with libFuzzer.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed)
    __attribute__((weak));

// One process replays thousands of inputs, each freeing what it made: under AddressSanitizer a
// quarantine of 64 MB (not 256) still holds far more than one input frees, so a use after free
// within an input is caught as before, but freed memory is reused before it goes cold, which
// spares a third of the VM targets' time (page faults). ASAN_OPTIONS still overrides it.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }

namespace {

uint64_t g_rng = 0x9E3779B97F4A7C15ull;

uint32_t NextRandom() {
  g_rng ^= g_rng << 13;
  g_rng ^= g_rng >> 7;
  g_rng ^= g_rng << 17;
  return static_cast<uint32_t>(g_rng >> 16);
}

std::vector<uint8_t> Mutate(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out = in;
  int steps = 1 + NextRandom() % 8;
  for (int i = 0; i < steps; i++) {
    switch (NextRandom() % 6) {
      case 0:  // flip a bit
        if (!out.empty()) out[NextRandom() % out.size()] ^= static_cast<uint8_t>(1u << (NextRandom() % 8));
        break;
      case 1:  // random byte
        if (!out.empty()) out[NextRandom() % out.size()] = static_cast<uint8_t>(NextRandom());
        break;
      case 2:  // interesting value
        if (out.size() >= 4) {
          static const uint32_t kValues[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x10000};
          uint32_t v = kValues[NextRandom() % (sizeof kValues / sizeof kValues[0])];
          size_t at = NextRandom() % (out.size() - 3);
          std::memcpy(&out[at], &v, 4);
        }
        break;
      case 3:  // truncate
        if (!out.empty()) out.resize(NextRandom() % out.size());
        break;
      case 4:  // insert random bytes
      {
        size_t at = out.empty() ? 0 : NextRandom() % out.size();
        int n = 1 + NextRandom() % 16;
        for (int k = 0; k < n; k++) out.insert(out.begin() + at, static_cast<uint8_t>(NextRandom()));
        break;
      }
      case 5:  // duplicate a chunk
        if (out.size() > 2 && out.size() < (1u << 20)) {
          size_t from = NextRandom() % out.size();
          size_t len = 1 + NextRandom() % (out.size() - from);
          std::vector<uint8_t> chunk(out.begin() + from, out.begin() + from + len);
          size_t at = NextRandom() % out.size();
          out.insert(out.begin() + at, chunk.begin(), chunk.end());
        }
        break;
    }
  }
  return out;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size) {
  std::vector<uint8_t> m = Mutate(std::vector<uint8_t>(data, data + size));
  if (m.size() > max_size) m.resize(max_size);
  if (!m.empty()) std::memcpy(data, m.data(), m.size());
  return m.size();
}

namespace {

// libFuzzer reads its corpus and writes what it finds by the paths it was given, which may be
// relative: a target must leave the working folder as it found it.
void RunOne(const uint8_t* data, size_t size) {
  static const std::filesystem::path start = std::filesystem::current_path();
  LLVMFuzzerTestOneInput(data, size);
  std::error_code ec;
  if (std::filesystem::current_path(ec) != start) {
    std::fprintf(stderr, "the target left the working folder %s\n", start.c_str());
    std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  long mutations = 1000;
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--mutations=", 12) == 0) {
      mutations = std::strtol(argv[i] + 12, nullptr, 10);
      continue;
    }
    std::filesystem::path p(argv[i]);
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(p, ec)) {
      for (auto& e : std::filesystem::directory_iterator(p, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (std::filesystem::is_regular_file(p, ec)) {
      files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    for (auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (corpus.empty()) corpus.push_back({});
  // Where the libFuzzer pass runs the corpus under the same sanitizers (tools/test.sh), only the
  // mutations of it run here.
  const bool mutations_only = std::getenv("ENGINE_FUZZ_MUTATIONS_ONLY") != nullptr;
  if (!mutations_only)
    for (auto& c : corpus) RunOne(c.data(), c.size());
  for (long i = 0; i < mutations; i++) {
    std::vector<uint8_t> m;
    const std::vector<uint8_t>& from = corpus[NextRandom() % corpus.size()];
    if (LLVMFuzzerCustomMutator) {
      m = from;
      m.resize(from.size() + 4096);
      m.resize(LLVMFuzzerCustomMutator(m.data(), from.size(), m.size(), NextRandom()));
    } else {
      m = Mutate(from);
    }
    RunOne(m.data(), m.size());
  }
  std::printf("%zu corpus inputs%s and %ld mutations ran\n", corpus.size(), mutations_only ? " (read, not run)" : "",
              mutations);
  return 0;
}
