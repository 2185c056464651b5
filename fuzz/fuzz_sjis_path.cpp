// Arbitrary bytes as Shift_JIS text, as engine paths and as host names: conversion both ways (the
// path conversion without loss), separator search, resolution and wildcard tests inside a scratch
// folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/driver/in_folder.h"
#include "fuzz/driver/scratch_folder.h"
#include "platform/encoding.h"
#include "platform/path.h"

namespace {

std::string g_folder;

bool SetUpFolder() {
  g_folder = MakeScratchFolder("fuzz_path");
  if (g_folder.empty()) return false;
  InFolder in(g_folder.c_str());
  if (!in.entered()) return false;
  mkdir("Sub", 0777);
  mkdir("\xE7\x94\xBB\xE5\x83\x8F", 0777);  // 画像
  if (FILE* f = std::fopen("Sub/File.TXT", "wb")) std::fclose(f);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUpFolder();
  if (!ready) return 0;
  // Relative paths resolve inside the scratch folder.
  InFolder in(g_folder.c_str());
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string utf8 = SjisToUtf8(bytes);
  std::string back = Utf8ToSjis(utf8);
  Utf8ToSjis(bytes);
  FindLastBackslash(bytes);
  if (size <= 512) {
    ResolvePath(bytes);
    PathExists(bytes);
    WildcardMatch(utf8, "Sub");
  }
  // Text that came out of the converter goes through it again unchanged.
  if (Utf8ToSjis(SjisToUtf8(back)) != back) __builtin_trap();
  // A host name keeps every byte through the path conversion while codes of the user-defined area
  // are left, and the engine form converts back to itself.
  std::string engine = Utf8ToSjisPath(bytes);
  if (PathCodesInUse() < kPathCodeCount && SjisPathToUtf8(engine) != bytes) __builtin_trap();
  if (Utf8ToSjisPath(SjisPathToUtf8(engine)) != engine) __builtin_trap();
  SjisPathToUtf8(bytes);
  return 0;
}
