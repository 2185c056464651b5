/*
 * Builds an archive in two stages: everything in front of the member data is laid out and
 * scrambled in memory, then that head and the members are streamed into an atomic file. All sizes
 * are settled before the first byte is written, because the entry table states where each member
 * lies. The name offsets, sizes and data offsets are parallel to the sorted list, so its order
 * must not change after the sort. Key draws must mirror those of LoadArchiveIndex.
 */
#include "fs/archive_writer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "fs/archive_format.h"
#include "platform/atomic_file.h"
#include "platform/encoding.h"
#include "platform/path.h"

namespace {

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool MemberSize(const ArchiveInput& m, uint64_t* size) {
  if (m.host_path.empty()) {
    *size = m.data.size();
    return true;
  }
  std::FILE* f = std::fopen(m.host_path.c_str(), "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  // A failed seek and a failed ftell both end as -1, so one test after the close covers them.
  long end = ok ? std::ftell(f) : -1;
  std::fclose(f);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

// Writes exactly size bytes, the number already in the entry table. A host file that shrank since
// MemberSize fails on the short read, and one that grew is cut at the old size, so later members
// still start at their offsets.
bool CopyMember(const ArchiveInput& m, uint64_t size, std::FILE* out) {
  if (m.host_path.empty()) return m.data.empty() || std::fwrite(m.data.data(), 1, m.data.size(), out) == m.data.size();
  std::FILE* f = std::fopen(m.host_path.c_str(), "rb");
  if (!f) return false;
  std::vector<char> buf(1 << 16);
  uint64_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    // A member of 100000 bytes goes out as 65536 and then 34464.
    size_t want = left < buf.size() ? static_cast<size_t>(left) : buf.size();
    ok = std::fread(buf.data(), 1, want, f) == want && std::fwrite(buf.data(), 1, want, out) == want;
    left -= want;
  }
  std::fclose(f);
  return ok;
}

// Only the names feed the seed, so new contents of unchanged sizes leave the whole head as it was.
uint32_t SeedOf(const std::vector<uint8_t>& names) {
  uint32_t h = 2166136261u;  // FNV-1a: the same inputs give the same archive
  for (uint8_t b : names) h = (h ^ b) * 16777619u;
  return h;
}

}  // namespace

int WriteArchive(const char* host_out, std::vector<ArchiveInput>* members, std::string* error) {
  std::vector<ArchiveInput>& list = *members;
  std::sort(list.begin(), list.end(), [](const ArchiveInput& a, const ArchiveInput& b) {
    return CompareArchiveNames(a.name.c_str(), b.name.c_str()) < 0;
  });
  for (size_t i = 0; i < list.size(); i++) {
    // A NUL inside a name would end it early, both in the name table and in the comparisons
    // through c_str().
    if (list[i].name.empty() || std::memchr(list[i].name.data(), 0, list[i].name.size())) {
      *error = "a member has an empty name or one with a NUL byte";
      return 0;
    }
    // Sorting has put equal names side by side, so comparing each with its predecessor finds every
    // duplicate.
    if (i > 0 && CompareArchiveNames(list[i - 1].name.c_str(), list[i].name.c_str()) == 0) {
      *error = "two members have the same name (letter case aside): " + SjisToUtf8(list[i - 1].name) + " and " +
               SjisToUtf8(list[i].name);
      return 0;
    }
  }
  if (list.size() > INT_MAX / kArchiveEntrySize) {
    *error = "too many members";
    return 0;
  }

  std::vector<uint8_t> names;
  std::vector<uint32_t> name_offsets;
  for (const ArchiveInput& m : list) {
    // The names "a" and "bc" get offsets 0 and 2, since each NUL takes a byte.
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names.insert(names.end(), m.name.begin(), m.name.end());
    names.push_back(0);
  }
  const uint32_t count = static_cast<uint32_t>(list.size());
  // Member data starts right after the name table: two members with 5 bytes of names put the first
  // at 20 + 24 + 5 = 49, and if that one holds 10 bytes the second starts at 59.
  uint64_t offset = kArchiveHeaderSize + uint64_t{count} * kArchiveEntrySize + names.size();
  std::vector<uint64_t> sizes(list.size());
  std::vector<uint32_t> offsets(list.size());
  for (size_t i = 0; i < list.size(); i++) {
    if (!MemberSize(list[i], &sizes[i])) {
      *error = "cannot read " + list[i].host_path;
      return 0;
    }
    // The loader refuses a whole archive that has an entry beyond this size.
    if (sizes[i] > INT_MAX) {
      *error = "member larger than 2 GiB: " + SjisToUtf8(list[i].name);
      return 0;
    }
    // The end of the member must fit, not just its start. The 64-bit sum cannot wrap, and as
    // offset includes the name table, this also bounds the name offsets.
    if (offset + sizes[i] > UINT32_MAX) {
      *error = "archive would exceed 4 GiB";
      return 0;
    }
    offsets[i] = static_cast<uint32_t>(offset);
    offset += sizes[i];
  }

  std::vector<uint8_t> head(kArchiveMagic, kArchiveMagic + sizeof kArchiveMagic);
  const uint32_t seed = SeedOf(names);
  ArchiveKeyStream ks;
  StartArchiveKeyStream(&ks, seed);
  PutLe32(&head, count ^ NextArchiveKey(&ks));
  PutLe32(&head, static_cast<uint32_t>(names.size()) ^ NextArchiveKey(&ks));
  // The seed is stored unscrambled and uses up no key, so the first entry word gets the third one.
  PutLe32(&head, seed);
  for (size_t i = 0; i < list.size(); i++) {
    PutLe32(&head, name_offsets[i] ^ NextArchiveKey(&ks));
    PutLe32(&head, offsets[i] ^ NextArchiveKey(&ks));
    PutLe32(&head, static_cast<uint32_t>(sizes[i]) ^ NextArchiveKey(&ks));
  }
  head.insert(head.end(), names.begin(), names.end());

  AtomicFile file;
  if (!OpenAtomicFile(&file, host_out)) {
    *error = std::string("cannot create ") + host_out;
    return 0;
  }
  bool ok = std::fwrite(head.data(), 1, head.size(), file.f) == head.size();
  for (size_t i = 0; ok && i < list.size(); i++) {
    ok = CopyMember(list[i], sizes[i], file.f);
    if (!ok) *error = "cannot copy " + (list[i].host_path.empty() ? SjisToUtf8(list[i].name) : list[i].host_path);
  }
  if (!ok) {
    AbortAtomicFile(&file);
  } else if (!CommitAtomicFile(&file)) {
    ok = false;
  }
  // The head write and the commit give no reason of their own; a failed copy has already named its
  // member.
  if (!ok && error->empty()) *error = std::string("cannot write ") + host_out;
  InvalidatePathCache();
  return ok ? 1 : 0;
}
