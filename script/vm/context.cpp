// Script contexts and program-block reference counts.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/arena.h"
#include "script/vm/code_cache.h"
#include "script/vm/context.h"
#include "script/vm/script_places.h"

namespace {

// Engine-side counts, by program block address.
std::mutex g_program_lock;
std::unordered_map<VmAddr, int>& ProgramCounts() {
  static std::unordered_map<VmAddr, int> counts;
  return counts;
}

// The int behind the block mirrors the count for scripts that look at it; it is never read back.
void MirrorCount(VmAddr program, int program_size, int count) {
  VmStore32(program + static_cast<uint32_t>(program_size), static_cast<uint32_t>(count));
}

int ProgramSizeOf(VmAddr program) {
  uint32_t size = ArenaBlockSize(program);
  return size >= 4 ? static_cast<int>(size - 4) : 0;
}

// Mirrors the block's current count under the lock: another thread may drop the last reference
// (and free the block) as soon as the lock is let go.
void MirrorCurrentCount(VmAddr program, int program_size) {
  std::lock_guard<std::mutex> lock(g_program_lock);
  auto it = ProgramCounts().find(program);
  if (it == ProgramCounts().end() || program_size < 0 || program_size > ProgramSizeOf(program)) return;
  MirrorCount(program, program_size, it->second);
}

}  // namespace

int RetainProgramBlock(VmAddr program) {
  std::lock_guard<std::mutex> lock(g_program_lock);
  auto it = ProgramCounts().find(program);
  if (it == ProgramCounts().end()) return 0;
  return ++it->second;
}

int ReleaseProgramBlock(VmAddr program) {
  std::lock_guard<std::mutex> lock(g_program_lock);
  auto it = ProgramCounts().find(program);
  if (it == ProgramCounts().end()) return -1;
  int count = --it->second;
  if (count <= 0) {
    ProgramCounts().erase(it);
    // No context runs this code any more: data stored there later needs no code checks.
    ForgetCodeLines(program, ArenaBlockSize(program));
    DropScriptPlaces(program);
    ArenaFree(program);
    return 0;
  }
  return count;
}

int ProgramBlockRefCount(VmAddr program) {
  std::lock_guard<std::mutex> lock(g_program_lock);
  auto it = ProgramCounts().find(program);
  return it == ProgramCounts().end() ? 0 : it->second;
}

static VmAddr NewStackBlock(int stack_size) {
  const uint32_t bytes = static_cast<uint32_t>(stack_size) + kStackPadBytes;
  VmAddr stack = ArenaAlloc(bytes);
  if (stack) NoteStackBlock(stack, bytes, true);
  return stack;
}

static void FreeStackBlock(VmAddr stack, int stack_size) {
  const uint32_t bytes = static_cast<uint32_t>(stack_size) + kStackPadBytes;
  NoteStackBlock(stack, bytes, false);
  // Code the context ran from its stack died with it: the next owner's stores there, a new
  // stack's pushes most often, need no code checks.
  ForgetCodeLines(stack, bytes);
  ArenaFree(stack);
}

ScriptContext* NewScriptContext(int program_size, int stack_size) {
  if (program_size < 0 || stack_size <= 0) return nullptr;
  if (program_size > 0x7FFFFFFF - 4 || static_cast<uint32_t>(stack_size) > 0x7FFFFFFFu - kStackPadBytes) return nullptr;
  auto* ctx = static_cast<ScriptContext*>(std::calloc(1, sizeof(ScriptContext)));
  if (!ctx) return nullptr;
  VmAddr program = ArenaAlloc(static_cast<uint32_t>(program_size) + 4);
  VmAddr stack = program ? NewStackBlock(stack_size) : 0;
  if (!program || !stack) {
    ArenaFree(program);
    std::free(ctx);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_program_lock);
    ProgramCounts()[program] = 1;
  }
  MirrorCount(program, program_size, 1);
  ctx->ip = program;
  ctx->ref_count = program + static_cast<uint32_t>(program_size);
  ctx->program = program;
  ctx->stack = stack;
  ctx->program_size = program_size;
  ctx->stack_size = stack_size;
  ctx->r[7] = stack + static_cast<uint32_t>(stack_size);
  return ctx;
}

ScriptContext* CloneScriptContext(ScriptContext* from, int stack_size) {
  if (!from) return nullptr;
  if (stack_size <= 0) stack_size = from->stack_size;
  if (stack_size <= 0 || static_cast<uint32_t>(stack_size) > 0x7FFFFFFFu - kStackPadBytes) return nullptr;
  auto* ctx = static_cast<ScriptContext*>(std::calloc(1, sizeof(ScriptContext)));
  if (!ctx) return nullptr;
  VmAddr stack = NewStackBlock(stack_size);
  if (!stack) {
    std::free(ctx);
    return nullptr;
  }
  if (RetainProgramBlock(from->program) == 0) {  // the program is gone: nothing to run
    FreeStackBlock(stack, stack_size);
    std::free(ctx);
    return nullptr;
  }
  MirrorCurrentCount(from->program, from->program_size);
  ctx->ip = from->program;
  ctx->ref_count = from->ref_count;
  ctx->program = from->program;
  ctx->stack = stack;
  ctx->program_size = from->program_size;
  ctx->stack_size = stack_size;
  ctx->r[7] = stack + static_cast<uint32_t>(stack_size);
  return ctx;
}

int FreeScriptContext(ScriptContext* ctx) {
  if (!ctx) return 1;
  if (ReleaseProgramBlock(ctx->program) > 0) MirrorCurrentCount(ctx->program, ctx->program_size);
  FreeStackBlock(ctx->stack, ctx->stack_size);
  std::free(ctx);
  return 1;
}
