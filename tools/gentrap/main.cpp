// gentrap: writes the script header of #trap prototypes, records and constants made from the
// builtin table, and the authors' reference made from the same tables.
//
//   gentrap            print the header
//   gentrap FILE...    write each FILE (only when the contents differ): a FILE ending in ".md"
//                      gets the reference, any other the header
//
//   gentrap scripts/include/builtins.h docs/reference.md
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "script/builtins/builtin_docs.h"
#include "script/builtins/builtin_table.h"

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  for (const std::string& problem : CheckBuiltinDocs()) {
    std::fprintf(stderr, "gentrap: %s\n", problem.c_str());
    status = 1;
  }
  if (status) return status;
  const std::string header = MakeTrapHeader();
  if (argc < 2) {
    std::fwrite(header.data(), 1, header.size(), stdout);
    return 0;
  }
  const std::string reference = MakeReference();
  for (int i = 1; i < argc; i++) {
    const std::string& text = EndsWith(argv[i], ".md") ? reference : header;
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream old;
    old << in.rdbuf();
    if (in && old.str() == text) continue;
    std::ofstream out(argv[i], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::fprintf(stderr, "gentrap: cannot write %s\n", argv[i]);
      status = 1;
    }
  }
  return status;
}
