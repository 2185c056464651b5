// arcpack: builds, lists and extracts archives, and packs and unpacks "acp" files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs/archive_format.h"
#include "fs/archive_writer.h"
#include "fs/file_error.h"
#include "fs/pack_file.h"
#include "platform/encoding.h"

namespace fs = std::filesystem;

namespace {

// Turns a command line into one of five operations on archives and packed files, and the outcome
// into an exit status. main strips the options, checks the argument count and calls one handler. A
// handler reports its own trouble through Fail, whose 1 becomes the exit status; a malformed
// command line gives 2. List and Extract share OpenIndex, which hands them an open file and a
// loaded index that they release in turn. Member names are Shift_JIS inside an archive and are
// converted to UTF-8 for paths and messages.
const char kHelp[] =
    "usage:\n"
    "  arcpack build FOLDER [ARCHIVE] [--slash]\n"
    "      Packs every file under FOLDER into ARCHIVE (default: FOLDER.bin beside the folder).\n"
    "      Member names are the paths below FOLDER, converted to Shift_JIS, with '\\' between\n"
    "      folders (with --slash: '/'). Scripts name a member the same way after the folder name,\n"
    "      and the separator is compared literally: \"data\\img\\a.png\" finds the member\n"
    "      \"img\\a.png\" of data.bin, \"data/img/a.png\" finds \"img/a.png\".\n"
    "  arcpack list ARCHIVE\n"
    "      Prints each member's size, offset and name (in lookup order).\n"
    "  arcpack extract ARCHIVE FOLDER\n"
    "      Writes every member below FOLDER (names that would leave it are refused).\n"
    "  arcpack pack INPUT OUTPUT\n"
    "      Writes INPUT as an LZW-packed \"acp\" file; the engine reads it back transparently.\n"
    "  arcpack unpack INPUT OUTPUT\n"
    "      Writes the content of an \"acp\" file.\n"
    "\n"
    "Archive format (little-endian 32-bit words):\n"
    "  \"TOV-ARC2\", then w0 w1 w2, then count entries of {name offset, data offset, size},\n"
    "  then the name table (NUL-terminated Shift_JIS names), then the member data.\n"
    "  Entries are sorted by name, case-insensitively (ASCII and full-width letters), with a\n"
    "  double-byte character comparing as one unit above every single byte.\n"
    "  Scrambling: w2 is a seed. Keys k1, k2, ... come from s = w2 ^ 0x5A3C96E1: for each key\n"
    "  s = s + 0x9E3779B9 (mod 2^32), then k = s; k ^= k >> 16; k *= 0x85EBCA6B; k ^= k >> 13;\n"
    "  k *= 0xC2B2AE35; k ^= k >> 16.\n"
    "  count = w0 ^ k1, name-table size = w1 ^ k2, and the j-th word of the entry table\n"
    "  (j = 0, 1, ...) is stored XORed with k(3 + j).\n";

// Returns 1, the exit status, so that a handler can report and leave in a single return statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "arcpack: %s\n", message.c_str());
  return 1;
}

// Text to append to a message: a space and the parenthesised error, or nothing when no error text
// is set.
std::string LastFileError() {
  std::string e = SjisToUtf8(GetLastFileError());
  return e.empty() ? "" : " (" + e + ")";
}

// An empty file succeeds with an empty vector, so a caller that can't use one must test for it, as
// Pack does.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWhole(const fs::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes what the stream still buffers, so a write that fails only now, on a full disk
  // for instance, shows in the check below.
  out.close();
  return !out.fail();
}

int Build(const std::string& folder, std::string archive, bool slash) {
  std::error_code ec;
  fs::path root = fs::path(folder);
  if (!fs::is_directory(root, ec)) return Fail("not a folder: " + folder);
  if (archive.empty()) {
    fs::path trimmed = root;
    // A trailing separator leaves the path without a filename. "data/" is cut to "data" here, so
    // the default archive is "data.bin" beside the folder and not "data/.bin" within it.
    if (!trimmed.has_filename()) trimmed = trimmed.parent_path();
    archive = trimmed.string() + ".bin";
  }
  std::vector<ArchiveInput> members;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string name;
    for (const fs::path& part : fs::relative(it->path(), root)) {
      std::string utf8 = part.string();
      std::string sjis = Utf8ToSjis(utf8);
      // The round trip catches characters the conversion can't keep; the member would otherwise be
      // stored under a different name from the one scripts ask for.
      if (SjisToUtf8(sjis) != utf8) return Fail("name has no Shift_JIS form: " + it->path().string());
      // Joined after each part is converted, so a separator is a byte of its own: img/a.png
      // becomes "img\a.png", or "img/a.png" with --slash.
      if (!name.empty()) name += slash ? '/' : '\\';
      name += sjis;
    }
    members.push_back({name, it->path().string(), {}});
  }
  if (ec) return Fail("cannot read the folder " + folder + ": " + ec.message());
  std::string error;
  if (!WriteArchive(archive.c_str(), &members, &error)) return Fail(error);
  std::printf("%s: %zu members\n", archive.c_str(), members.size());
  return 0;
}

// Opens and indexes an archive; the caller frees both.
bool OpenIndex(const std::string& archive, std::FILE** file, ArchiveIndex* index) {
  *file = std::fopen(archive.c_str(), "rb");
  if (!*file) return false;
  if (LoadArchiveIndex(*file, index) != kArchiveOk) {
    // The file is closed here because callers return at once on false and close nothing.
    std::fclose(*file);
    return false;
  }
  return true;
}

int List(const std::string& archive) {
  std::FILE* f;
  ArchiveIndex index;
  if (!OpenIndex(archive, &f, &index)) return Fail("not a readable archive: " + archive);
  for (uint32_t i = 0; i < index.count; i++) {
    std::printf("%10u %10u %s\n", index.entries[i].data_size, index.entries[i].data_offset,
                SjisToUtf8(ArchiveEntryName(index, i)).c_str());
  }
  FreeArchiveIndex(&index);
  std::fclose(f);
  return 0;
}

// Host path below out for a member name, or empty when the name would leave the folder.
fs::path MemberPath(const fs::path& out, const char* name) {
  // Bytes gather in part until a separator or the end flushes them onto p. With out as "x",
  // "img\a.png" gives x/img/a.png, while "..\a.png" is refused at its first separator.
  fs::path p = out;
  std::string part;
  auto flush = [&]() {
    // An empty part means a leading, doubled or trailing separator, or an empty name; all are
    // refused along with the dot names.
    if (part.empty() || part == "." || part == "..") return false;
    p /= SjisToUtf8(part);
    part.clear();
    return true;
  };
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < n; i++) {
    const char c = name[i];
    // The second byte of a Shift_JIS pair can equal the backslash code, as in 0x83 0x5C, so a pair
    // is taken whole before the separator test. A lead byte that ends the name is added alone.
    if (IsSjisLeadByte(static_cast<uint8_t>(c)) && i + 1 < n) {
      part += c;
      part += name[++i];
    } else if (c == '\\' || c == '/') {
      if (!flush()) return {};
    } else if (c == ':') {
      // On Windows a part such as "C:" names a drive, and appending it with /= would replace the
      // path built so far.
      return {};
    } else {
      part += c;
    }
  }
  // The last part has no separator after it, so it is checked and added here.
  if (!flush()) return {};
  return p;
}

int Extract(const std::string& archive, const std::string& folder) {
  std::FILE* f;
  ArchiveIndex index;
  if (!OpenIndex(archive, &f, &index)) return Fail("not a readable archive: " + archive);
  int status = 0;
  std::vector<uint8_t> buf;
  // Stops at the first failure; members already written stay on disk. Failures set status instead
  // of returning, so that the index and file are released below.
  for (uint32_t i = 0; i < index.count && status == 0; i++) {
    const char* name = ArchiveEntryName(index, i);
    fs::path target = MemberPath(folder, name);
    if (target.empty()) {
      status = Fail("refusing a member name that leaves the folder: " + SjisToUtf8(name));
      break;
    }
    const ArchiveEntry& e = index.entries[i];
    buf.resize(e.data_size);
    std::error_code ec;
    // The result in ec isn't tested: if the folder is missing, opening the target fails and
    // WriteWhole reports it.
    fs::create_directories(target.parent_path(), ec);
    if (std::fseek(f, static_cast<long>(e.data_offset), SEEK_SET) != 0 ||
        std::fread(buf.data(), 1, buf.size(), f) != buf.size()) {
      status = Fail("cannot read member " + SjisToUtf8(name));
    } else if (!WriteWhole(target, buf.data(), buf.size())) {
      status = Fail("cannot write " + target.string());
    }
  }
  FreeArchiveIndex(&index);
  std::fclose(f);
  return status;
}

int Pack(const std::string& input, const std::string& output) {
  std::vector<uint8_t> data;
  if (!ReadWhole(input, &data)) return Fail("cannot read " + input);
  if (data.empty()) return Fail("an empty file cannot be packed: " + input);
  // The size is passed on as an int, so 2147483647 bytes is the most that fits.
  if (data.size() > 0x7FFFFFFF) return Fail("file too large to pack: " + input);
  if (!SavePackFileHost(output.c_str(), data.data(), static_cast<int>(data.size()))) {
    return Fail("cannot write " + output + LastFileError());
  }
  return 0;
}

int Unpack(const std::string& input, const std::string& output) {
  std::vector<uint8_t> packed;
  if (!ReadWhole(input, &packed)) return Fail("cannot read " + input);
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!UnpackFromMemory(packed.data(), packed.size(), &data, &size)) {
    return Fail("not a valid packed file: " + input + LastFileError());
  }
  bool ok = WriteWhole(output, data, size);
  // The unpacked buffer belongs to this function and is freed whether or not the write succeeded.
  std::free(data);
  return ok ? 0 : Fail("cannot write " + output);
}

}  // namespace

// Options may stand anywhere among the arguments, and --slash matters only to build. Asking for
// help prints to stdout and gives 0; misuse prints the same text to stderr and gives 2.
int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool slash = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--slash") {
      slash = true;
      continue;
    }
    args.push_back(a);
  }
  if (args.empty()) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  const std::string& cmd = args[0];
  if (cmd == "build" && (args.size() == 2 || args.size() == 3))
    return Build(args[1], args.size() == 3 ? args[2] : "", slash);
  if (cmd == "list" && args.size() == 2) return List(args[1]);
  if (cmd == "extract" && args.size() == 3) return Extract(args[1], args[2]);
  if (cmd == "pack" && args.size() == 3) return Pack(args[1], args[2]);
  if (cmd == "unpack" && args.size() == 3) return Unpack(args[1], args[2]);
  std::fputs(kHelp, stderr);
  return 2;
}
