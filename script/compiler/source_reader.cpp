// Source files come through the exp-file layer, so archive members and packed files work.
#include "script/compiler/source_reader.h"

#include <cstdint>
#include <new>

#include "fs/exp_file.h"

namespace script_cc {

int ReadWholeSource(const char* path, std::vector<char>* out) {
  ExpFile* file = OpenExpFile(path);
  if (file == nullptr) return 2;
  int size = GetExpFileSize(file);
  if (size < 0) {
    CloseExpFile(file);
    return 3;
  }
  try {
    out->assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    CloseExpFile(file);
    return 1;
  }
  uint32_t read = 0;
  int ok = size == 0 ? 1 : ReadExpFile(file, out->data(), size, &read);
  CloseExpFile(file);
  if (!ok || read != static_cast<uint32_t>(size)) {
    out->clear();
    return 3;
  }
  return 0;
}

}  // namespace script_cc
