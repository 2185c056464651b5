// LoadScript: compile a ".c" file into a new context.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/encoding.h"
#include "script/compiler/compiler.h"
#include "script/vm/context.h"
#include "script/compiler/source_places.h"

namespace {

constexpr size_t kPathBufferSize = 260;

bool IsSjisLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The text from the last '.' (a trail byte of a double-byte character never counts) must be
// ".c" in either case.
bool HasScriptExtension(const char* path) {
  const char* dot = nullptr;
  for (const char* p = path; *p; p++) {
    if (IsSjisLead(static_cast<uint8_t>(*p))) {
      if (!p[1]) break;
      p++;
      continue;
    }
    if (*p == '.') dot = p;
  }
  return dot && (dot[1] == 'c' || dot[1] == 'C') && dot[2] == '\0';
}

// The reasons a script is refused before or after its compilation that no compiler message
// gives: the caller only sees 0 (a start script then leaves an empty window), so the author is told
// on stderr. The compiler reports its own errors.
void NoteNotLoaded(const char* path, const std::string& why) {
  const std::string line = SjisToUtf8(path) + " : not loaded: " + why + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

ScriptContext* LoadScript(const char* path, int program_size, int stack_size) {
  if (!path) return nullptr;
  if (!HasScriptExtension(path)) {
    NoteNotLoaded(path, "a script's name ends in .c");
    return nullptr;
  }
  size_t len = std::strlen(path);
  if (len >= kPathBufferSize) {  // longer paths are outside the limits: refused
    NoteNotLoaded(path, "the path is longer than " + std::to_string(kPathBufferSize - 1) + " bytes");
    return nullptr;
  }
  char buffer[kPathBufferSize];
  std::memcpy(buffer, path, len + 1);

  if (program_size <= 0) {
    if (!CompileScript(buffer, nullptr, 0)) return nullptr;
    long long measured = static_cast<long long>(g_compile_code_size) + g_compile_data_size;
    if (measured <= 0 || measured > 0x7FFFFFFF - 4) {
      NoteNotLoaded(path, "its program is larger than the script memory");
      return nullptr;
    }
    program_size = static_cast<int>(measured);
  }
  ScriptContext* ctx = NewScriptContext(program_size, stack_size);
  if (!ctx) {
    NoteNotLoaded(path, stack_size <= 0 ? "a stack of " + std::to_string(stack_size) +
                                              " bytes holds nothing (see [Script] StackSize)"
                                        : "the script memory has no room for its program (" +
                                              std::to_string(program_size) + " bytes) and stack (" +
                                              std::to_string(stack_size) +
                                              " bytes) (see [Script] ProgramSize and StackSize)");
    return nullptr;
  }
  if (!CompileScript(buffer, VmHost(ctx->program), program_size)) {
    FreeScriptContext(ctx);
    return nullptr;
  }
  AttachScriptPlaces(ctx->program, LastSourcePlaces());
  return ctx;
}
