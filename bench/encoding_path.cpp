// Shift_JIS conversion and path resolution, the two boundary services every file name, caption
// and text line passes through. References: iconv over the whole string (what a table-free
// converter costs) and a bare stat() of the already-correct host path.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/encoding.h"
#include "platform/path.h"

namespace {

std::string SampleText() {
  // Mixed ASCII, kana, kanji and half-width katakana, as dialogue scripts hold.
  std::string unit = "Hello \x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x41\x90\xA2\x8A\x45 \xB6\xC0\xB6\xC5 123\r\n";
  std::string s;
  while (s.size() < 4096) s += unit;
  return s;
}

void BM_SjisToUtf8(benchmark::State& state) {
  std::string text = SampleText();
  for (auto _ : state) benchmark::DoNotOptimize(SjisToUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SjisToUtf8);

// Reference: one iconv call over the whole string (it cannot recover per character).
void BM_IconvWholeString(benchmark::State& state) {
  std::string text = SampleText();
  iconv_t cd = iconv_open("UTF-8", "CP932");
  std::string out(text.size() * 3, '\0');
  for (auto _ : state) {
    char* src = text.data();
    size_t src_left = text.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv(cd, &src, &src_left, &dst, &dst_left);
    benchmark::DoNotOptimize(dst);
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IconvWholeString);

void BM_Utf8ToSjis(benchmark::State& state) {
  std::string text = SjisToUtf8(SampleText());
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToSjis(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToSjis);

// The path conversions, against the two above: a host name with characters that have no
// Shift_JIS form takes the table of the user-defined area (and its lock) for those.
std::string HostNameText() {
  std::string s;
  while (s.size() < 4096) s += "/home/j\xC3\xB6rg/\xE6\xB8\xB8\xE6\x88\x8F/\xE7\x94\xBB\xE5\x83\x8F/save01.dat\n";
  return s;
}

void BM_Utf8ToSjisPath(benchmark::State& state) {
  std::string text = state.range(0) ? HostNameText() : SjisToUtf8(SampleText());
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToSjisPath(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToSjisPath)->Arg(0)->Arg(1);

void BM_SjisPathToUtf8(benchmark::State& state) {
  std::string text = state.range(0) ? Utf8ToSjisPath(HostNameText()) : SampleText();
  for (auto _ : state) benchmark::DoNotOptimize(SjisPathToUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SjisPathToUtf8)->Arg(0)->Arg(1);

// A game folder made current, as the shell makes the executable's folder current.
struct Tree {
  std::string root;
  std::string saved_cwd = std::filesystem::current_path().string();
  Tree() {
    char templ[] = "/tmp/bench_path_XXXXXX";
    root = mkdtemp(templ) ? templ : "/tmp";
    std::filesystem::create_directories(root + "/Data/Image");
    for (int i = 0; i < 200; ++i)
      std::fclose(std::fopen((root + "/Data/Image/Pic" + std::to_string(i) + ".PNG").c_str(), "wb"));
    std::filesystem::current_path(root);
    // Listings of folders changed a moment ago are not cached yet; measure the settled state.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Tree() {
    std::error_code ec;
    std::filesystem::current_path(saved_cwd, ec);
    std::filesystem::remove_all(root, ec);
  }
};

void BM_ResolvePathExactCase(benchmark::State& state) {
  Tree tree;
  std::string path = "Data\\Image\\Pic150.PNG";
  for (auto _ : state) benchmark::DoNotOptimize(ResolvePath(path));
}
BENCHMARK(BM_ResolvePathExactCase);

void BM_ResolvePathOtherCase(benchmark::State& state) {
  Tree tree;
  std::string path = "data\\image\\pic150.png";
  for (auto _ : state) benchmark::DoNotOptimize(ResolvePath(path));
}
BENCHMARK(BM_ResolvePathOtherCase);

// Reference: stat of the correct host path, the least any open must pay.
void BM_StatReference(benchmark::State& state) {
  Tree tree;
  std::string path = "Data/Image/Pic150.PNG";
  struct stat st;
  for (auto _ : state) benchmark::DoNotOptimize(stat(path.c_str(), &st));
}
BENCHMARK(BM_StatReference);

}  // namespace
