// The system file: one block of script memory registered with sysfile, read from and written to
// its file by sysio, and written back when the script runtime ends.
#include "script/builtins/builtins_sysfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/report_error.h"
#include "platform/atomic_file.h"
#include "platform/encoding.h"
#include "platform/path.h"
#include "script/builtins/builtins_args.h"
#include "script/vm/vm_state.h"

namespace {

constexpr size_t kSysfilePathSize = 260;

// The registered system file. Once the script memory holding the block is freed, the block lives
// on in `copy` (detached) and reads and writes go there. A relative path stays relative to the
// folder that was current when sysfile named it (`base`): a script that changes folder later must
// not have its save written elsewhere at close, and read from the old place at the next start.
struct Sysfile {
  std::mutex lock;
  char path[kSysfilePathSize] = {};
  std::string base;
  VmAddr data = 0;
  int size = 0;
  bool detached = false;
  std::vector<uint8_t> copy;
};
Sysfile g_sysfile;

void ForgetSysfile() {
  g_sysfile.path[0] = '\0';
  g_sysfile.base.clear();
  g_sysfile.data = 0;
  g_sysfile.size = 0;
  g_sysfile.detached = false;
  g_sysfile.copy.clear();
  g_sysfile.copy.shrink_to_fit();
}

uint8_t* SysfileBytes() {
  if (g_sysfile.detached) return g_sysfile.copy.data();
  return VmPtrChecked(g_sysfile.data, static_cast<uint32_t>(g_sysfile.size));
}

std::string SysfileHost() { return ResolvePathIn(g_sysfile.base, g_sysfile.path); }

// Reads the file into the block; a shorter file fills only its length. 1/0.
int ReadSysfile() {
  uint8_t* bytes = SysfileBytes();
  if (!bytes) return 0;
  std::string host = SysfileHost();
  FILE* f = std::fopen(host.c_str(), "rb");
  if (!f) return 0;
  size_t got = std::fread(bytes, 1, static_cast<size_t>(g_sysfile.size), f);
  (void)got;
  std::fclose(f);
  return 1;
}

// Writes the block through a temporary file in the same folder and renames it over the old one,
// so an interrupted write never leaves a truncated save. 1/0.
int WriteSysfile() {
  const uint8_t* bytes = SysfileBytes();
  if (!bytes) return 0;
  return WriteFileAtomically(SysfileHost(), bytes, static_cast<size_t>(g_sysfile.size)) ? 1 : 0;
}

bool Inside(VmAddr a, uint32_t n, VmAddr block, uint64_t block_size) {
  return a >= block && static_cast<uint64_t>(a) + n <= block + block_size;
}

}  // namespace

void SysfileClose() {
  std::lock_guard<std::mutex> lock(g_sysfile.lock);
  // Nobody reads a result here: the player is told that the save did not reach the disk.
  errno = 0;
  if (g_sysfile.path[0] && !WriteSysfile()) {
    const int error = errno;
    const std::string line = "The save file " + Utf8ToSjis(SysfileHost()) + " could not be written (" +
                             (error ? std::strerror(error) : "its memory is gone") +
                             "): the game's last changes to it are lost.";
    ReportNotice(line.c_str());
  }
  ForgetSysfile();
}

void SysfileDetachFrom(const ScriptContext* ctx) {
  if (!ctx) return;
  std::lock_guard<std::mutex> lock(g_sysfile.lock);
  if (!g_sysfile.path[0] || g_sysfile.detached) return;
  const uint32_t n = static_cast<uint32_t>(g_sysfile.size);
  bool in_stack = Inside(g_sysfile.data, n, ctx->stack, static_cast<uint64_t>(ctx->stack_size) + kStackPadBytes);
  // A program block shared with other contexts outlives this one.
  bool in_program = Inside(g_sysfile.data, n, ctx->program, static_cast<uint64_t>(ctx->program_size) + 4) &&
                    ProgramBlockRefCount(ctx->program) <= 1;
  if (!in_stack && !in_program) return;
  const uint8_t* bytes = VmPtrChecked(g_sysfile.data, n);
  if (!bytes) return;
  g_sysfile.copy.assign(bytes, bytes + n);
  g_sysfile.detached = true;
}

int SysfileRegistered() {
  std::lock_guard<std::mutex> lock(g_sysfile.lock);
  return g_sysfile.path[0] ? 1 : 0;
}

int32_t bi_sysfile(int32_t* args) {
  VmAddr path_addr = builtin_args::ArgA(args, 0);
  VmAddr block = builtin_args::ArgA(args, 1);
  int size = args[2];
  if (!path_addr || !block || size < 1) return 0;
  uint32_t len = 0;
  const char* path = builtin_args::Str(path_addr, &len);
  if (!path) return builtin_args::Fault();
  if (len == 0 || len >= kSysfilePathSize) return 0;  // does not fit the path buffer: refused
  if (!VmValid(block, static_cast<uint32_t>(size))) return builtin_args::Fault();
  std::lock_guard<std::mutex> lock(g_sysfile.lock);
  ForgetSysfile();
  std::memcpy(g_sysfile.path, path, len + 1);
  g_sysfile.base = GetCurrentHostDir();
  g_sysfile.data = block;
  g_sysfile.size = size;
  return ReadSysfile();
}

int32_t bi_sysio(int32_t* args) {
  std::lock_guard<std::mutex> lock(g_sysfile.lock);
  if (!g_sysfile.path[0]) return 0;
  return args[0] ? WriteSysfile() : ReadSysfile();
}
