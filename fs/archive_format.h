// The archive file ("TOV-ARC2"): layout, header scrambling, member-name order and the index loader.
//
// Layout, all integers little-endian 32-bit:
//   0   8          magic "TOV-ARC2"
//   8   12         three words w0 w1 w2 (scrambled header)
//   20  12 x count entry table, scrambled: name offset, data offset (from the file start), size
//   ..  names      name table: NUL-terminated Shift_JIS names, plain bytes
//   ..             member data at the entries' offsets
//
// Scrambling: w2 is a free seed chosen by the writer. A key stream k1, k2, k3, ... is drawn from it
// (ArchiveKeyStream: s = w2 ^ 0x5A3C96E1; for each key s += 0x9E3779B9 and k = the 32-bit
// finaliser of MurmurHash3 applied to s); count = w0 ^ k1, name-table size = w1 ^ k2, and word j of the entry table
// (j = 0, 1, ... over all entries' three words) is stored XORed with k(3 + j). It only keeps the
// table from being read at a glance; it is not protection.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr char kArchiveMagic[8] = {'T', 'O', 'V', '-', 'A', 'R', 'C', '2'};
inline constexpr uint32_t kArchiveHeaderSize = 20;
inline constexpr uint32_t kArchiveEntrySize = 12;

struct ArchiveKeyStream {
  uint32_t state;
};
void StartArchiveKeyStream(ArchiveKeyStream* ks, uint32_t seed);
uint32_t NextArchiveKey(ArchiveKeyStream* ks);

// Member-name order and equality of the lookup: Shift_JIS aware and case-insensitive (ASCII
// letters and the full-width Roman letters fold to lower case; a double-byte character compares as
// one unit above every single byte). "\" and "/" are different characters here.
int CompareArchiveNames(const char* a, const char* b);

struct ArchiveEntry {
  uint32_t name_offset;
  uint32_t data_offset;
  uint32_t data_size;
};

struct ArchiveIndex {
  uint32_t count;
  uint32_t names_size;
  ArchiveEntry* entries;  // unscrambled
  char* names;
};

enum ArchiveLoadResult {
  kArchiveOk = 0,
  kArchiveBad = 1,  // unreadable, wrong magic or inconsistent tables
  kArchiveNoMemory = 2,
};

// Reads and validates the header and tables of an open archive (any position; leaves it
// anywhere). On kArchiveOk the index owns two blocks freed by FreeArchiveIndex; otherwise nothing
// is left allocated. Every entry is checked: name offsets inside the name table (which ends with
// a NUL), member data inside the file, sizes that fit an int.
int LoadArchiveIndex(std::FILE* file, ArchiveIndex* out);
void FreeArchiveIndex(ArchiveIndex* index);
inline const char* ArchiveEntryName(const ArchiveIndex& index, uint32_t i) {
  return index.names + index.entries[i].name_offset;
}
// Binary search; the entry's index or -1.
int FindArchiveMember(const ArchiveIndex& index, const char* name);
