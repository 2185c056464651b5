// Archive reader over hostile archives: the input is written as an archive and members are
// looked up, read and sought through the fast-file layer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fs/archive_format.h"
#include "fuzz/driver/archive_mutator.h"
#include "fuzz/driver/scratch_folder.h"
#include "fs/fast_file.h"
#include "fs/file_system_config.h"
#include "platform/path.h"

namespace {

// A scratch folder of our own, named by absolute path (the fuzzer reads its corpus by relative
// paths, so the current directory stays as it is).
const std::string& ScratchFolder() {
  static const std::string path = MakeScratchFolder("fuzz_archive");
  return path;
}

void ReadMember(const std::string& path) {
  FastFile* f = OpenFastFile(path.c_str());
  if (!f) return;
  char buf[256];
  uint32_t got = 0;
  while (ReadFastFile(f, buf, sizeof buf, &got) && got > 0) {
  }
  const int size = GetFastFileSize(f);
  SeekFastFile(f, -1, kFileEnd);
  SeekFastFile(f, size, kFileBegin);
  SeekFastFile(f, -size, kFileCurrent);
  ReadFastFileWord(f);
  ReadFastFileFloat(f);
  CloseFastFile(f);
}

}  // namespace

ENGINE_FUZZ_ARCHIVE_MUTATOR

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = ScratchFolder();
  if (dir.empty()) return 0;
  const std::string archive = dir + "/fz.bin";
  std::FILE* out = std::fopen(archive.c_str(), "wb");
  if (!out) return 0;
  if (size > 0) std::fwrite(data, 1, size, out);  // an empty input may come as a null pointer
  std::fclose(out);
  // The archive's name stays the same from input to input, so the folder listings the path
  // resolver keeps stay right: forgetting them every time would list /tmp (however full it is)
  // once per input.
  g_file_system = 1;
  for (const char* name : {"a.txt", "sub\\b.dat", "\x95\x5C.txt", "zzz"}) {
    ReadMember(dir + "/fz\\" + name);
    ReadMember(dir + "/fz/" + name);
  }
  // Every listed member, as the engine would ask for it.
  std::FILE* f = std::fopen(archive.c_str(), "rb");
  if (!f) return 0;
  ArchiveIndex index;
  if (LoadArchiveIndex(f, &index) == kArchiveOk) {
    for (uint32_t i = 0; i < index.count && i < 8; i++) ReadMember(dir + "/fz\\" + ArchiveEntryName(index, i));
    FreeArchiveIndex(&index);
  }
  std::fclose(f);
  return 0;
}
