// Writing archives (for the packer tool and tests; the engine itself never writes one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ArchiveInput {
  std::string name;           // member name, Shift_JIS, as scripts will ask for it after the folder
  std::string host_path;      // the member's bytes come from this file ...
  std::vector<uint8_t> data;  // ... or, when host_path is empty, from here
};

// Sorts the members into lookup order and writes the archive to host_out (through a temporary
// file renamed at the end). 1 on success; 0 with a reason in *error (UTF-8) for duplicate names
// (names equal under the lookup's comparison), empty names, unreadable inputs, an archive beyond
// 4 GiB, or a failed write.
int WriteArchive(const char* host_out, std::vector<ArchiveInput>* members, std::string* error);
