// Runs arbitrary bytes as VM code twice, from the same state: once from decoded (and fused)
// blocks, once one instruction at a time. Registers, flags, ip, state, the error raised and
// the arena's bytes must come out the same.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/driver/vm_fuzz.h"
#include "platform/arena.h"
#include "script/vm/code_cache.h"
#include "script/vm/context.h"
#include "script/vm/vm_state.h"
#include "core/config.h"

namespace {

struct Outcome {
  ScriptContext ctx;
  int error;
  std::vector<uint8_t> memory;  // kept between inputs: no page faults for every run
};

// Both runs start from the same bytes of [from, from + start_memory.size()). The blocks' run
// starts with `code_room` bytes left in the code space (kWholeCodeSpace: all of it).
constexpr size_t kWholeCodeSpace = ~size_t{0};
void Run(ScriptContext* ctx, const ScriptContext& start, VmAddr from, const std::vector<uint8_t>& start_memory,
         bool blocks, size_t code_room, Outcome* out) {
  *ctx = start;
  VmWrite(from, start_memory.data(), static_cast<uint32_t>(start_memory.size()));
  NoteCodeWrittenFromHost();
  g_stop_flag = 0;
  g_last_runtime_error = -1;
  SetThreadBlockCacheEnabled(blocks);
  BlockCache* cache = blocks ? ThreadBlockCache() : nullptr;
  if (cache && code_room != kWholeCodeSpace && InitNativeBuffer(&cache->native)) {
    // Translations meet the end of the code space: refused, and the space cleared at the next
    // slice's start. (From an empty cache, which the first slice need not clear for new traits.)
    cache->Clear();
    cache->trap_generation = g_trap_generation.load();
    cache->native.used = std::max(cache->native.used, (cache->native.size - code_room) & ~size_t{15});
  }
  for (int i = 0; i < 64 && ctx->state == kScriptRunning && !g_stop_flag; i++) RunScriptSlice(ctx);
  SetThreadBlockCacheEnabled(true);
  out->ctx = *ctx;
  out->error = g_last_runtime_error.load();
  out->memory.resize(start_memory.size());
  VmRead(from, out->memory.data(), static_cast<uint32_t>(start_memory.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScriptContext* ctx = NewFuzzContext(data, size);
  if (!ctx) return 0;
  const ScriptContext start = *ctx;
  // Code may run off its block and compute any address: both runs start from the same bytes of
  // the whole committed arena.
  const VmAddr from = kArenaFirstAddress;
  const VmAddr to = arena_detail::g_top.load();
  static std::vector<uint8_t> memory;
  static Outcome a, b;
  memory.resize(to - from);
  if (!VmRead(from, memory.data(), static_cast<uint32_t>(memory.size()))) {
    FreeScriptContext(ctx);
    return 0;
  }

  // One input in four finds little room left in the code space (chosen from its bytes).
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; i++) hash = (hash ^ data[i]) * 16777619u;
  const size_t code_room = hash % 4 == 0 ? (hash >> 2) % 8192 : kWholeCodeSpace;
  Run(ctx, start, from, memory, true, code_room, &a);
  Run(ctx, start, from, memory, false, kWholeCodeSpace, &b);
  if (std::memcmp(&a.ctx, &b.ctx, sizeof a.ctx) != 0 || a.error != b.error || a.memory != b.memory) {
    std::fprintf(stderr, "blocks and single steps differ: ip %08x / %08x, error %d / %d\n", a.ctx.ip, b.ctx.ip, a.error,
                 b.error);
    for (int i = 0; i < 8; i++)
      if (a.ctx.r[i] != b.ctx.r[i]) std::fprintf(stderr, "  r%d %08x / %08x\n", i, a.ctx.r[i], b.ctx.r[i]);
    if (a.ctx.eq != b.ctx.eq || a.ctx.lt != b.ctx.lt || a.ctx.below != b.ctx.below || a.ctx.state != b.ctx.state)
      std::fprintf(stderr, "  flags or state differ\n");
    int shown = 0;
    for (size_t i = 0; i < a.memory.size() && shown < 16; i++)
      if (a.memory[i] != b.memory[i]) {
        std::fprintf(stderr, "  byte %08zx: %02x / %02x\n", from + i, a.memory[i], b.memory[i]);
        shown++;
      }
    // Keep the input for replaying.
    if (FILE* f = std::fopen("fuzz_vm_blocks-failure.bin", "wb")) {
      std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
    std::abort();
  }
  FreeScriptContext(ctx);
  g_stop_flag = 0;
  return 0;
}
