/*
 * Reads the scrambled header and tables of an archive into a plain index and finds members in it
 * by name. LoadArchiveIndex draws from a single key stream in the order the words are decoded, so
 * an extra, missing or swapped draw garbles everything after it. FindArchiveMember relies on the
 * entries lying in CompareArchiveNames order, which WriteArchive establishes by sorting; a change
 * to the folding would make members of existing archives unfindable. The loader does not check
 * that order.
 */
#include "fs/archive_format.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/encoding.h"

void StartArchiveKeyStream(ArchiveKeyStream* ks, uint32_t seed) { ks->state = seed ^ 0x5A3C96E1u; }

// Each key depends only on the counter, not on the key before it, so a long table unscrambles
// without one serial chain of multiplies.
uint32_t NextArchiveKey(ArchiveKeyStream* ks) {
  ks->state += 0x9E3779B9u;
  uint32_t k = ks->state;
  k ^= k >> 16;
  k *= 0x85EBCA6Bu;
  k ^= k >> 13;
  k *= 0xC2B2AE35u;
  k ^= k >> 16;
  return k;
}

namespace {

// One character of a name, folded: a single byte, or lead << 8 | trail for a double-byte one.
uint32_t NextFoldedChar(const uint8_t** p) {
  uint32_t c = **p;
  // A lead byte right before the NUL counts as a single byte, so the terminator is never swallowed
  // as a trail byte.
  if (IsSjisLeadByte(static_cast<uint8_t>(c)) && (*p)[1] != 0) {
    c = (c << 8) | (*p)[1];
    *p += 2;
    // For example 0x8260 + 0x21 = 0x8281.
    if (c >= 0x8260 && c <= 0x8279) c += 0x21;  // full-width A-Z -> a-z
    return c;
  }
  *p += 1;
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  return c;
}

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int CompareArchiveNames(const char* a, const char* b) {
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
  for (;;) {
    uint32_t ca = NextFoldedChar(&pa);
    uint32_t cb = NextFoldedChar(&pb);
    // A name that ends first yields 0 here and sorts before the longer one, so neither string is
    // read past its NUL.
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

int LoadArchiveIndex(std::FILE* file, ArchiveIndex* out) {
  *out = ArchiveIndex{};
  if (std::fseek(file, 0, SEEK_END) != 0) return kArchiveBad;
  long end = std::ftell(file);
  if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) return kArchiveBad;
  const uint64_t file_size = static_cast<uint64_t>(end);

  uint8_t header[kArchiveHeaderSize];
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return kArchiveBad;
  if (std::memcmp(header, kArchiveMagic, sizeof kArchiveMagic) != 0) return kArchiveBad;
  ArchiveKeyStream ks;
  StartArchiveKeyStream(&ks, ReadLe32(header + 16));
  const uint32_t count = ReadLe32(header + 8) ^ NextArchiveKey(&ks);
  const uint32_t names_size = ReadLe32(header + 12) ^ NextArchiveKey(&ks);
  // The product needs 64 bits: a count of 0x40000000 times 12 would wrap to 0 in 32 bits and pass
  // the size check.
  const uint64_t table_bytes = static_cast<uint64_t>(count) * kArchiveEntrySize;
  if (kArchiveHeaderSize + table_bytes + names_size > file_size) return kArchiveBad;
  // Entries without a name table must stop here, because the last name byte is read below. The int
  // limit lets FindArchiveMember return any index.
  if (count > INT_MAX || (count > 0 && names_size == 0)) return kArchiveBad;

  // Both blocks are bounded by the file size checked above.
  ArchiveEntry* entries = static_cast<ArchiveEntry*>(std::malloc(table_bytes ? table_bytes : 1));
  // malloc(0) may return null, which would pass for a lack of memory, so an empty table still asks
  // for one byte.
  char* names = static_cast<char*>(std::malloc(names_size ? names_size : 1));
  if (!entries || !names) {
    std::free(entries);
    std::free(names);
    return kArchiveNoMemory;
  }
  bool ok =
      std::fread(entries, 1, table_bytes, file) == table_bytes && std::fread(names, 1, names_size, file) == names_size;
  // The final NUL ends every name inside the block, whatever valid offset an entry holds.
  if (ok && count > 0 && names[names_size - 1] != '\0') ok = false;
  for (uint32_t i = 0; ok && i < count; i++) {
    uint8_t raw[kArchiveEntrySize];
    // The entry is decoded in place, so its scrambled bytes are copied out before the slot is
    // overwritten.
    std::memcpy(raw, &entries[i], sizeof raw);
    ArchiveEntry e;
    // One statement per key fixes the order: entry 0 takes k3 to k5, entry 1 takes k6 to k8.
    e.name_offset = ReadLe32(raw) ^ NextArchiveKey(&ks);
    e.data_offset = ReadLe32(raw + 4) ^ NextArchiveKey(&ks);
    e.data_size = ReadLe32(raw + 8) ^ NextArchiveKey(&ks);
    if (e.name_offset >= names_size || e.data_size > INT_MAX ||
        static_cast<uint64_t>(e.data_offset) + e.data_size > file_size) {
      ok = false;
    }
    entries[i] = e;
  }
  if (!ok) {
    std::free(entries);
    std::free(names);
    return kArchiveBad;
  }
  out->count = count;
  out->names_size = names_size;
  out->entries = entries;
  out->names = names;
  return kArchiveOk;
}

void FreeArchiveIndex(ArchiveIndex* index) {
  std::free(index->entries);
  std::free(index->names);
  *index = ArchiveIndex{};
}

int FindArchiveMember(const ArchiveIndex& index, const char* name) {
  int64_t lo = 0;
  // An empty index gives hi = -1 and skips the loop, which is why the bounds are signed.
  int64_t hi = static_cast<int64_t>(index.count) - 1;
  while (lo <= hi) {
    int64_t mid = (lo + hi) / 2;
    int c = CompareArchiveNames(name, ArchiveEntryName(index, static_cast<uint32_t>(mid)));
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      return static_cast<int>(mid);
    }
  }
  return -1;
}
