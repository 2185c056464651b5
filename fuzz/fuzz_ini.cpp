// Reads an arbitrary file as configuration: every section, every key, as text and as a number,
// then one write chosen by the input. The same file is also read as the desktop's user-dirs.dirs
// (KEY="value" lines), where the documents folder comes from.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/driver/scratch_folder.h"
#include "platform/ini.h"
#include "platform/path.h"

namespace {

// Empty when no scratch folder could be made. The folder stands for the desktop's configuration
// folder, so the file is both a configuration file and the list of the user's folders.
const std::string& FuzzFile() {
  static const std::string path = []() -> std::string {
    const std::string folder = MakeScratchFolder("fuzz_ini");
    if (folder.empty()) return std::string();
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    return folder + "/user-dirs.dirs";
  }();
  return path;
}

// The list buffer is small, so that inputs of a few hundred bytes reach its limit.
std::vector<std::string> Names(const char* section, const char* path) {
  static char buf[512];
  uint32_t n = IniGetString(section, nullptr, "", buf, sizeof(buf), path);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < n;) {
    std::string s(buf + i);
    out.push_back(s);
    i += static_cast<uint32_t>(s.size()) + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& file = FuzzFile();
  if (file.empty()) return 0;
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::string documents;
  GetDocumentsFolder(&documents);
  const std::string path = HostPathToEngine(file);
  char value[64];
  std::vector<std::string> sections = Names(nullptr, path.c_str());
  for (size_t s = 0; s < sections.size() && s < 16; ++s) {
    std::vector<std::string> keys = Names(sections[s].c_str(), path.c_str());
    for (size_t k = 0; k < keys.size() && k < 32; ++k) {
      IniGetString(sections[s].c_str(), keys[k].c_str(), "d", value, sizeof(value), path.c_str());
      IniGetInt(sections[s].c_str(), keys[k].c_str(), 5, path.c_str());
    }
  }
  const char* section = sections.empty() ? "New" : sections[0].c_str();
  switch (size > 0 ? data[0] % 4 : 0) {
    case 0: IniWriteString(section, "FuzzKey", "1", path.c_str()); break;
    case 1: IniWriteString(section, "FuzzKey", nullptr, path.c_str()); break;
    case 2: IniWriteString(section, nullptr, nullptr, path.c_str()); break;
    default: IniWriteString("Other Section", "k", "v\r\nx", path.c_str()); break;
  }
  IniGetInt(section, "FuzzKey", 0, path.c_str());
  return 0;
}
