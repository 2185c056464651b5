// Where compiled code came from: a table kept beside a program block that maps a code address to
// the source file, line and function it was compiled from. It is consulted only when a run-time
// error is reported, so running code pays nothing for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SourcePlaceTable {
  struct Entry {
    uint32_t offset;    // code offset in the program block where the place starts
    int32_t line;       // 0: a builtin's call stub (the place is the caller's)
    uint16_t file;      // index into files
    uint16_t function;  // index into functions
  };
  std::vector<Entry> entries;           // by offset, ascending
  std::vector<std::string> files;       // Shift_JIS, as the compiler names them
  std::vector<std::string> functions;   // Shift_JIS
  uint32_t code_size = 0;               // bytes of code; data follows and has no place
};

struct SourcePlace {
  std::string file;      // Shift_JIS
  int line = 0;          // 0: a builtin's call stub
  std::string function;  // Shift_JIS; empty outside functions
};

// The place of the code at offset, or false when the offset is past the code.
bool FindSourcePlace(const SourcePlaceTable& table, uint32_t offset, SourcePlace* out);

// The table of the last successful emitting pass of CompileScript (null when there is none);
// the next pass starts a new one.
std::shared_ptr<const SourcePlaceTable> LastSourcePlaces();
