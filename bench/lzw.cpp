// Packed-file ("acp") decode and encode throughput against zlib's inflate and deflate of the same
// data (a reference, not a target), and member lookup in an archive of 10,000 members.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fs/archive_writer.h"
#include "fs/fast_file.h"
#include "fs/file_system_config.h"
#include "fs/pack_file.h"
#include "platform/path.h"

namespace {

// zlib is looked up at run time: the engine links it only through libpng.
struct Zlib {
  // decltype takes the exact signatures from zlib.h without evaluating the names, so the linker
  // needs no zlib. The pointers stay null until the constructor finds the symbols, and ok() must
  // hold before they are called.
  decltype(&::compressBound) bound = nullptr;
  decltype(&::compress2) compress = nullptr;
  decltype(&::uncompress) uncompress = nullptr;
  Zlib() {
    // The handle isn't closed, because the function pointers are valid just as long as the library
    // stays loaded.
    void* lib = dlopen("libz.so.1", RTLD_NOW);
    if (!lib) return;
    bound = reinterpret_cast<decltype(bound)>(dlsym(lib, "compressBound"));
    compress = reinterpret_cast<decltype(compress)>(dlsym(lib, "compress2"));
    uncompress = reinterpret_cast<decltype(uncompress)>(dlsym(lib, "uncompress"));
  }
  bool ok() const { return bound && compress && uncompress; }
};
const Zlib& GetZlib() {
  static Zlib z;
  return z;
}

// Game-like data: a noisy gradient image, then script-like text.
const std::vector<uint8_t>& Sample() {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v;
    // A fixed seed with a generator whose sequence the standard defines gives the same bytes on
    // every run, so ratios and times can be compared.
    std::mt19937 rng(1);
    for (int y = 0; y < 768; y++) {
      for (int x = 0; x < 1024; x++) {
        // The cast wraps the sum at 256: at x = 1023 it is 255 plus 0 to 3, so a noise of 3 is
        // stored as 2.
        v.push_back(static_cast<uint8_t>(x / 4 + (rng() % 4)));
        v.push_back(static_cast<uint8_t>(y / 3));
        v.push_back(static_cast<uint8_t>((x + y) / 8));
        v.push_back(255);
      }
    }
    // The shift binds tighter than the comparison, so the limit is 6,291,456 bytes. The image
    // takes 1024 * 768 * 4 = 3,145,728, exactly half, and text fills the rest; the last line is
    // added whole and may run a little past the limit.
    for (int i = 0; v.size() < 6u << 20; i++) {
      std::string line = "  sp_set(" + std::to_string(i % 97) + ", x + " + std::to_string(i * 13 % 640) +
                         ", y, \"chara_" + std::to_string(i % 31) + ".png\");\n";
      v.insert(v.end(), line.begin(), line.end());
    }
    return v;
  }();
  return data;
}

void BM_AcpDecode(benchmark::State& state) {
  const std::vector<uint8_t>& data = Sample();
  std::vector<uint8_t> packed;
  PackToMemory(data.data(), static_cast<uint32_t>(data.size()), &packed);
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t size = 0;
    if (!UnpackFromMemory(packed.data(), packed.size(), &out, &size)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
    // The unpacker allocates the block and the caller frees it, so it must come from the malloc
    // family.
    std::free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  // Packed size over original size: 0.25 would mean a quarter of the data, so lower is better.
  state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(data.size());
}
BENCHMARK(BM_AcpDecode)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& state) {
  const Zlib& z = GetZlib();
  if (!z.ok()) {
    state.SkipWithError("zlib not found");
    return;
  }
  const std::vector<uint8_t>& data = Sample();
  // Starts as the worst-case size, which serves as the buffer's capacity; compress2 then
  // overwrites it with the real length, and that is what the loop passes on to uncompress.
  uLongf packed_size = z.bound(data.size());
  std::vector<uint8_t> packed(packed_size);
  z.compress(packed.data(), &packed_size, data.data(), data.size(), Z_DEFAULT_COMPRESSION);
  for (auto _ : state) {
    uint8_t* out = static_cast<uint8_t*>(std::calloc(data.size(), 1));  // as the decoder's block
    // Set again for each pass, since uncompress takes the capacity in it and returns the decoded
    // length there.
    uLongf size = data.size();
    if (z.uncompress(out, &size, packed.data(), packed_size) != Z_OK) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.counters["ratio"] = static_cast<double>(packed_size) / static_cast<double>(data.size());
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

// A small file, as a game's saved state written with pack_save: the coder's set-up counts here.
const std::vector<uint8_t>& SmallSample() {
  // Takes the last 4096 bytes of the sample, which lie in its text half.
  static const std::vector<uint8_t> data(Sample().end() - 4096, Sample().end());
  return data;
}

using SampleOf = const std::vector<uint8_t>& (*)();

void BM_AcpEncode(benchmark::State& state, SampleOf sample) {
  const std::vector<uint8_t>& data = sample();
  for (auto _ : state) {
    // Declared inside the loop so that each pass starts from an empty vector and pays for its
    // growth. The zlib side below reuses one buffer instead.
    std::vector<uint8_t> packed;
    PackToMemory(data.data(), static_cast<uint32_t>(data.size()), &packed);
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK_CAPTURE(BM_AcpEncode, whole, Sample)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AcpEncode, small, SmallSample)->Unit(benchmark::kMicrosecond);

void BM_ZlibDeflate(benchmark::State& state, SampleOf sample) {
  const Zlib& z = GetZlib();
  if (!z.ok()) {
    state.SkipWithError("zlib not found");
    return;
  }
  const std::vector<uint8_t>& data = sample();
  std::vector<uint8_t> packed(z.bound(data.size()));
  for (auto _ : state) {
    // compress2 replaces this with the packed length, so the full capacity has to be restored
    // before the next call.
    uLongf size = packed.size();
    z.compress(packed.data(), &size, data.data(), data.size(), Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK_CAPTURE(BM_ZlibDeflate, whole, Sample)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ZlibDeflate, small, SmallSample)->Unit(benchmark::kMicrosecond);

// An archive of 10,000 members in a scratch folder, opened by name through the fast-file layer.
struct LookupArchive {
  std::string folder;
  std::vector<std::string> names;
  LookupArchive() {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/bench_lookup_XXXXXX";
    folder = mkdtemp(tmpl);
    std::vector<ArchiveInput> members;
    for (int i = 0; i < 10000; i++) {
      // 10007 is prime and no multiple of 7919, so the 10,000 names are distinct while their order
      // is scattered: i = 1 gives 7919 and i = 2 gives 15838 - 10007 = 5831. The largest product,
      // about 79 million, fits an int.
      std::string name = "chara\\pose_" + std::to_string(i * 7919 % 10007) + ".png";
      names.push_back(name);
      members.push_back({name, "", std::vector<uint8_t>(16, static_cast<uint8_t>(i))});
    }
    std::string error;
    WriteArchive((folder + "/data.bin").c_str(), &members, &error);
  }
  ~LookupArchive() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

void BM_ArchiveMemberOpen(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the archive is built once and removed at exit.
  static LookupArchive archive;
  g_file_system = 1;
  size_t i = 0;
  std::vector<std::string> paths;
  // A member is addressed as if data.bin were a folder called data. The paths are joined
  // beforehand to keep string building out of the timing.
  for (const std::string& n : archive.names) paths.push_back(archive.folder + "/data\\" + n);
  for (auto _ : state) {
    // Steps to another member on each pass and wraps after 10,000, so the same name isn't opened
    // twice running.
    FastFile* f = OpenFastFile(paths[i++ % paths.size()].c_str());
    if (!f) state.SkipWithError("lookup failed");
    CloseFastFile(f);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ArchiveMemberOpen)->Unit(benchmark::kMicrosecond);

// The reference for the open above: a loose file of the same kind, no archive involved.
void BM_LooseFileOpen(benchmark::State& state) {
  // A separate object from the one in the member benchmark, with a folder of its own. Its data.bin
  // is opened here as a plain file.
  static LookupArchive archive;
  g_file_system = 2;
  const std::string path = archive.folder + "/data.bin";
  for (auto _ : state) {
    FastFile* f = OpenFastFile(path.c_str());
    if (!f) state.SkipWithError("open failed");
    CloseFastFile(f);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LooseFileOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
