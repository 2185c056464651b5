// LoadScript: compile a ".c" file into a new context.
#include <cstring>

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

}  // namespace

ScriptContext* LoadScript(const char* path, int program_size, int stack_size) {
  if (!path || !HasScriptExtension(path)) return nullptr;
  size_t len = std::strlen(path);
  if (len >= kPathBufferSize) return nullptr;  // longer paths are outside the limits: refused
  char buffer[kPathBufferSize];
  std::memcpy(buffer, path, len + 1);

  if (program_size <= 0) {
    if (!CompileScript(buffer, nullptr, 0)) return nullptr;
    long long measured = static_cast<long long>(g_compile_code_size) + g_compile_data_size;
    if (measured <= 0 || measured > 0x7FFFFFFF - 4) return nullptr;
    program_size = static_cast<int>(measured);
  }
  ScriptContext* ctx = NewScriptContext(program_size, stack_size);
  if (!ctx) return nullptr;
  if (!CompileScript(buffer, VmHost(ctx->program), program_size)) {
    FreeScriptContext(ctx);
    return nullptr;
  }
  AttachScriptPlaces(ctx->program, LastSourcePlaces());
  return ctx;
}
