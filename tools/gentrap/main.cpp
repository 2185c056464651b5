// gentrap: writes the script header of #trap prototypes made from the builtin table.
//
//   gentrap            print it
//   gentrap FILE...    write it to each FILE (only when the contents differ)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "script/vm/builtin_table.h"

int main(int argc, char** argv) {
  const std::string header = MakeTrapHeader();
  if (argc < 2) {
    std::fwrite(header.data(), 1, header.size(), stdout);
    return 0;
  }
  int status = 0;
  for (int i = 1; i < argc; i++) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream old;
    old << in.rdbuf();
    if (in && old.str() == header) continue;
    std::ofstream out(argv[i], std::ios::binary | std::ios::trunc);
    out << header;
    if (!out) {
      std::fprintf(stderr, "gentrap: cannot write %s\n", argv[i]);
      status = 1;
    }
  }
  return status;
}
