#include "fs/fast_file.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config.h"
#include "fs/archive_format.h"
#include "fs/file_error.h"
#include "fs/file_system_config.h"
#include "platform/encoding.h"
#include "platform/path.h"

namespace {

// Opens an existing plain file for reading; null when it is missing or not a regular file.
std::FILE* OpenPlainForRead(const std::string& engine_path) {
  std::string host = ResolvePath(engine_path);
  std::FILE* f = std::fopen(host.c_str(), "rb");
  if (!f) return nullptr;
  // A folder opens on Linux but cannot be read.
  int c = std::fgetc(f);
  if (c == EOF) {
    if (std::ferror(f)) {
      std::fclose(f);
      return nullptr;
    }
    std::clearerr(f);
  } else {
    std::ungetc(c, f);
  }
  return f;
}

enum SearchResult { kNotFound, kFound, kFailed };

// name with every '\\' turned into '/' and every '/' into '\\' (a trail byte is never one).
std::string OtherSeparators(const char* name) {
  std::string out(name);
  for (size_t i = 0; i < out.size(); ++i) {
    if (IsSjisLeadByte(static_cast<uint8_t>(out[i])) && i + 1 < out.size()) ++i;
    else if (out[i] == '\\') out[i] = '/';
    else if (out[i] == '/') out[i] = '\\';
  }
  return out;
}

// Looks for path as a member of an archive along its separators (see OpenFastFile). With why, a
// search that only explains a miss: no message, and why receives the last archive met that did
// not hold the member, or the damaged one that ended the search.
SearchResult SearchArchives(const char* path, FastFile* file, std::string* why = nullptr) {
  const size_t n = std::strlen(path);
  if (n < 3) return kNotFound;
  // Position 0 and the last byte are never separators; a trail byte never is one either, so the
  // scan starts after the first character, whatever its width.
  size_t i = IsSjisLeadByte(static_cast<uint8_t>(path[0])) ? 2 : 1;
  while (i <= n - 2) {
    const char c = path[i];
    if (c == '\\' || c == '/') {
      std::string archive_path(path, i);
      archive_path += ".bin";
      const char* member = path + i + 1;
      std::FILE* f = OpenPlainForRead(archive_path);
      if (f) {
        ArchiveIndex index;
        int r = LoadArchiveIndex(f, &index);
        if (r != kArchiveOk) {
          std::fclose(f);
          if (why) *why = archive_path + " is damaged or not an archive (arcpack list " + archive_path + " says more)";
          else ReportFileError(r == kArchiveNoMemory ? kFsMsgFastFileNoMemory : kFsMsgReadFailed, path);
          return kFailed;
        }
        int found = FindArchiveMember(index, member);
        if (found < 0 && why) {
          // Members keep the separators they were packed with: the other one finds nothing.
          std::string other = OtherSeparators(member);
          if (other != member && FindArchiveMember(index, other.c_str()) >= 0)
            *why = archive_path + " holds " + other + ", not " + member +
                   ": '\\' and '/' in a member's name are compared as written";
          else
            *why = archive_path + " holds no member " + member + " (arcpack list " + archive_path + ")";
        }
        if (found >= 0 && why) {
          FreeArchiveIndex(&index);
          std::fclose(f);
          why->clear();
          return kFound;
        }
        if (found >= 0) {
          file->base = index.entries[found].data_offset;
          file->size = index.entries[found].data_size;
          FreeArchiveIndex(&index);
          if (std::fseek(f, static_cast<long>(file->base), SEEK_SET) != 0) {
            std::fclose(f);
            ReportFileError(kFsMsgSeekFailed, path);
            return kFailed;
          }
          file->handle = f;
          file->pos = file->base;
          file->in_archive = 1;
          return kFound;
        }
        FreeArchiveIndex(&index);
        std::fclose(f);
      }
    }
    i += IsSjisLeadByte(static_cast<uint8_t>(c)) ? 2 : 1;
  }
  return kNotFound;
}

int64_t PlainFileSize(FastFile* file) {
  if (std::fseek(file->handle, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(file->handle);
  if (std::fseek(file->handle, static_cast<long>(file->pos), SEEK_SET) != 0) return -1;
  return end;
}

// The open failure's message, with why beside its place when the file system can tell (only
// looked for when the message is shown).
void ReportOpenFailed(const char* path) {
  const std::string why = static_cast<unsigned>(g_error) >= 2 ? ExplainFastFileMiss(path) : std::string();
  ReportFileError(kFsMsgOpenFailed, path, why.c_str());
}

}  // namespace

FastFile* OpenFastFile(const char* path) {
  FastFile* file = static_cast<FastFile*>(std::calloc(1, sizeof(FastFile)));
  if (!file) {
    ReportFileError(kFsMsgFastFileNoMemory, path);
    return nullptr;
  }
  if (!path) path = "";
  int mode = g_file_system & 3;
  if (mode == 0) mode = 3;
  if (mode & 2) {
    file->handle = OpenPlainForRead(path);
    if (file->handle) return file;
    if (!(mode & 1)) {
      ReportOpenFailed(path);
      std::free(file);
      return nullptr;
    }
  }
  switch (SearchArchives(path, file)) {
    case kFound: return file;
    case kNotFound: ReportOpenFailed(path); break;
    case kFailed: break;
  }
  std::free(file);
  return nullptr;
}

std::string ExplainFastFileMiss(const char* path) {
  if (!path) return std::string();
  int mode = g_file_system & 3;
  if (mode == 0) mode = 3;
  std::string why;
  if (mode & 1) {
    FastFile probe{};
    SearchArchives(path, &probe, &why);
  }
  if (why.empty() && !(mode & 2)) {
    if (std::FILE* f = OpenPlainForRead(path)) {
      std::fclose(f);
      why = std::string("the loose file is there, but [General] FileSystem=") + std::to_string(g_file_system) +
            " reads archives only: FileSystem=3 reads loose files first";
    }
  }
  return why;
}

int CloseFastFile(FastFile* file) {
  if (!file) return 0;
  if (file->handle) std::fclose(file->handle);
  std::free(file);
  return 1;
}

int SeekFastFile(FastFile* file, int offset, int method) {
  if (!file || !file->handle) return -1;
  int64_t target;
  if (file->in_archive) {
    switch (method) {
      case kFileBegin:
        if (offset < 0 || offset > file->size) return -1;
        target = file->base + offset;
        break;
      case kFileCurrent:
        target = file->pos + offset;
        if (target < file->base || target > file->base + file->size) return -1;
        break;
      case kFileEnd:
        if (offset > 0 || -static_cast<int64_t>(offset) > file->size) return -1;
        target = file->base + file->size + offset;
        break;
      default: return -1;
    }
  } else {
    switch (method) {
      case kFileBegin: target = offset; break;
      case kFileCurrent: target = file->pos + offset; break;
      case kFileEnd: {
        int64_t size = PlainFileSize(file);
        if (size < 0) return -1;
        target = size + offset;
        break;
      }
      default: return -1;
    }
    // Positions are ints to callers; a plain file may be positioned past its end, not before 0.
    if (target < 0 || target > INT_MAX) return -1;
  }
  if (std::fseek(file->handle, static_cast<long>(target), SEEK_SET) != 0) return -1;
  file->pos = target;
  return static_cast<int>(target - file->base);
}

int ReadFastFile(FastFile* file, void* buffer, int length, uint32_t* read) {
  if (read) *read = 0;
  if (!file || !file->handle) return 0;
  if (length <= 0) return 1;
  if (!buffer) return 0;
  size_t want = static_cast<size_t>(length);
  if (file->in_archive) {
    int64_t left = file->base + file->size - file->pos;
    if (left < 0) left = 0;
    if (static_cast<int64_t>(want) > left) want = static_cast<size_t>(left);
  }
  size_t got = want ? std::fread(buffer, 1, want, file->handle) : 0;
  file->pos += static_cast<int64_t>(got);
  if (read) *read = static_cast<uint32_t>(got);
  if (got < want) {
    bool failed = std::ferror(file->handle) != 0;
    std::clearerr(file->handle);
    if (failed) return 0;
  }
  return 1;
}

uint8_t ReadFastFileByte(FastFile* file) {
  uint8_t b = 0;
  ReadFastFile(file, &b, 1, nullptr);
  return b;
}

uint16_t ReadFastFileWord(FastFile* file) {
  uint8_t b[2] = {0, 0};
  ReadFastFile(file, b, 2, nullptr);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

float ReadFastFileFloat(FastFile* file) {
  uint8_t b[4] = {0, 0, 0, 0};
  ReadFastFile(file, b, 4, nullptr);
  uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
  float f;
  std::memcpy(&f, &v, sizeof f);
  return f;
}

int GetFastFileSize(FastFile* file) {
  if (!file || !file->handle) return -1;
  if (file->in_archive) return static_cast<int>(file->size);
  int64_t size = PlainFileSize(file);
  return size < 0 || size > INT_MAX ? -1 : static_cast<int>(size);
}
