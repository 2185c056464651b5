// The fopen family on plain files. Text mode (the default, as on the original platform) reads
// CRLF as LF and stops at Ctrl-Z; writes LF as CRLF. "b" selects binary mode.
#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/report_error.h"
#include "platform/encoding.h"
#include "platform/file_info.h"
#include "platform/path.h"
#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"
#include "script/builtins/builtins_file.h"
#include "script/vm/code_cache.h"

using namespace builtin_args;

namespace {

struct ScriptFile {
  FILE* stream;
  bool text;
  bool at_ctrl_z;    // text mode stopped at a Ctrl-Z; cleared by fseek
  std::string host;  // named in the report of a write that fails at the end
};

struct CloseScriptFile {
  void operator()(ScriptFile* f) const {
    std::fclose(f->stream);
    delete f;
  }
};

HandleTable<ScriptFile, CloseScriptFile> g_files;

// Parses a stream mode ("r", "w", "a", then any of "+", "b", "t", "c", "n"); false when invalid.
bool ParseMode(const char* mode, std::string* host_mode, bool* text) {
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
  bool plus = false, binary = false, seen_bt = false;
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+' && !plus) plus = true;
    else if ((*p == 'b' || *p == 't') && !seen_bt) binary = *p == 'b', seen_bt = true;
    else if (*p == 'c' || *p == 'n') continue;
    else return false;
  }
  *host_mode = std::string(1, mode[0]) + (plus ? "+" : "") + "b";
  *text = !binary;
  return true;
}

int ReadChar(ScriptFile* f) {
  if (f->at_ctrl_z) return EOF;
  int c = std::getc(f->stream);
  if (c == EOF || !f->text) return c;
  if (c == 0x1A) {
    std::ungetc(c, f->stream);
    f->at_ctrl_z = true;
    return EOF;
  }
  if (c == '\r') {
    int next = std::getc(f->stream);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, f->stream);
  }
  return c;
}

// Bytes of buf written; stops at the first error.
size_t WriteBytes(ScriptFile* f, const uint8_t* buf, size_t n) {
  if (!f->text) return std::fwrite(buf, 1, n, f->stream);
  size_t done = 0;
  for (; done < n; ++done) {
    if (buf[done] == '\n' && std::putc('\r', f->stream) == EOF) break;
    if (std::putc(buf[done], f->stream) == EOF) break;
  }
  return done;
}

// Byte count of size * count items, or false when it cannot be a valid request.
bool ItemBytes(int32_t size, int32_t count, uint32_t* bytes) {
  if (size <= 0 || count <= 0) return false;
  uint64_t n = static_cast<uint64_t>(size) * static_cast<uint64_t>(count);
  if (n > 0x7FFFFFFF) return false;
  *bytes = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

int32_t bi_fopen(int32_t* args) {
  const char* path = Str(ArgA(args, 0));
  const char* mode = Str(ArgA(args, 1));
  if ((!path && args[0]) || (!mode && args[1])) return Fault();
  std::string host_mode;
  bool text;
  if (!path || !*path || !ParseMode(mode, &host_mode, &text)) return 0;
  std::string host = ResolvePath(path);
  HostFileInfo st;
  if (GetHostFileInfo(host, &st) && st.is_folder) return 0;  // folders are not streams
  FILE* stream = std::fopen(host.c_str(), host_mode.c_str());
  if (!stream) return 0;
  if (host_mode[0] != 'r') InvalidatePathCache();
  return g_files.Add(new ScriptFile{stream, text, false, host});
}

void FlushScriptFiles() {
  g_files.ForEach([](ScriptFile* f) {
    // Only what waits to be written: a flush would drop a read stream's pushed-back character.
    if (!__fwriting(f->stream)) return;
    errno = 0;
    if (std::fflush(f->stream) == 0) return;
    const int error = errno;
    const std::string line = "The file " + Utf8ToSjis(f->host) + " that a script left open could not be written (" +
                             std::strerror(error) + "): what the script wrote to it last is lost.";
    ReportNotice(line.c_str());
  });
}

int32_t bi_fclose(int32_t* args) {
  ScriptFile* f = g_files.Remove(args[0]);
  if (!f) return EOF;  // not an open stream: refused
  int r = std::fclose(f->stream);
  delete f;
  return r == 0 ? 0 : EOF;
}

int32_t bi_fread(int32_t* args) {
  ScriptFile* f = g_files.Get(args[3]);
  uint32_t bytes;
  if (!f || !ItemBytes(args[1], args[2], &bytes)) return 0;
  uint8_t* buf = Mem(ArgA(args, 0), bytes);
  if (!buf) return Fault();
  size_t done;
  if (!f->text) {
    done = std::fread(buf, 1, bytes, f->stream);
  } else {
    for (done = 0; done < bytes; ++done) {
      int c = ReadChar(f);
      if (c == EOF) break;
      buf[done] = static_cast<uint8_t>(c);
    }
  }
  NoteCodeWritten(ArgA(args, 0), bytes);
  return static_cast<int32_t>(done / static_cast<uint32_t>(args[1]));
}

int32_t bi_fwrite(int32_t* args) {
  ScriptFile* f = g_files.Get(args[3]);
  uint32_t bytes;
  if (!f || !ItemBytes(args[1], args[2], &bytes)) return 0;
  const uint8_t* buf = Mem(ArgA(args, 0), bytes);
  if (!buf) return Fault();
  return static_cast<int32_t>(WriteBytes(f, buf, bytes) / static_cast<uint32_t>(args[1]));
}

int32_t bi_fseek(int32_t* args) {
  ScriptFile* f = g_files.Get(args[0]);
  int origin = args[2];
  if (!f || origin < 0 || origin > 2) return -1;
  static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (std::fseek(f->stream, args[1], kWhence[origin]) != 0) return -1;
  f->at_ctrl_z = false;
  return 0;
}

int32_t bi_ftell(int32_t* args) {
  ScriptFile* f = g_files.Get(args[0]);
  if (!f) return -1;
  long pos = std::ftell(f->stream);
  return pos < 0 || pos > 0x7FFFFFFF ? -1 : static_cast<int32_t>(pos);
}

int32_t bi_fgets(int32_t* args) {
  ScriptFile* f = g_files.Get(args[2]);
  int32_t size = args[1];
  if (!f || size <= 0) return 0;
  uint8_t* buf = Mem(ArgA(args, 0), size);
  if (!buf) return Fault();
  int32_t n = 0;
  while (n < size - 1) {
    int c = ReadChar(f);
    if (c == EOF) break;
    buf[n++] = static_cast<uint8_t>(c);
    if (c == '\n') break;
  }
  if (n == 0 && size > 1) return 0;  // nothing before the end
  buf[n] = 0;
  NoteCodeWritten(ArgA(args, 0), static_cast<uint32_t>(n + 1));
  return args[0];
}

int32_t bi_fputs(int32_t* args) {
  uint32_t n;
  const char* s = Str(ArgA(args, 0), &n);
  if (!s) return Fault();
  ScriptFile* f = g_files.Get(args[1]);
  if (!f) return EOF;
  return WriteBytes(f, reinterpret_cast<const uint8_t*>(s), n) == n ? 0 : EOF;
}
