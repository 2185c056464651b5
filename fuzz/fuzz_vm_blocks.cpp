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
};

// The committed arena only grows, and an input writes few of its pages: the runs are compared page
// by page against the starting bytes in place, and only the pages the first run changed are kept.
constexpr size_t kPage = 4096;

// Both runs start from the same bytes (the caller puts them back). The blocks' run starts with
// `code_room` bytes left in the code space (kWholeCodeSpace: all of it).
constexpr size_t kWholeCodeSpace = ~size_t{0};
void Run(ScriptContext* ctx, const ScriptContext& start, bool blocks, size_t code_room, Outcome* out) {
  *ctx = start;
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
  static std::vector<uint8_t> memory;     // the starting bytes
  static std::vector<uint32_t> changed;   // offsets of the pages the blocks' run changed
  static std::vector<uint8_t> a_pages;    // and their bytes after it
  static Outcome a, b;
  memory.resize(to - from);
  if (!VmRead(from, memory.data(), static_cast<uint32_t>(memory.size()))) {
    FreeScriptContext(ctx);
    return 0;
  }
  const uint8_t* arena = VmHost(from);
  auto page_size = [&](size_t at) { return std::min(kPage, memory.size() - at); };

  // One input in four finds little room left in the code space (chosen from its bytes).
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; i++) hash = (hash ^ data[i]) * 16777619u;
  const size_t code_room = hash % 4 == 0 ? (hash >> 2) % 8192 : kWholeCodeSpace;
  Run(ctx, start, true, code_room, &a);
  // Keeps what the blocks' run changed and puts the starting bytes back.
  changed.clear();
  a_pages.clear();
  for (size_t at = 0; at < memory.size(); at += kPage)
    if (std::memcmp(arena + at, memory.data() + at, page_size(at)) != 0) {
      changed.push_back(static_cast<uint32_t>(at));
      a_pages.insert(a_pages.end(), arena + at, arena + at + page_size(at));
      VmWrite(static_cast<VmAddr>(from + at), memory.data() + at, static_cast<uint32_t>(page_size(at)));
    }
  Run(ctx, start, false, kWholeCodeSpace, &b);
  // Every page must hold what the blocks' run left there: its changed bytes, or the starting ones.
  bool same_memory = true;
  for (size_t at = 0, next = 0; at < memory.size() && same_memory; at += kPage) {
    const uint8_t* want = memory.data() + at;
    if (next < changed.size() && changed[next] == at) want = a_pages.data() + kPage * next++;
    same_memory = std::memcmp(arena + at, want, page_size(at)) == 0;
  }
  if (std::memcmp(&a.ctx, &b.ctx, sizeof a.ctx) != 0 || a.error != b.error || !same_memory) {
    std::fprintf(stderr, "blocks and single steps differ: ip %08x / %08x, error %d / %d\n", a.ctx.ip, b.ctx.ip, a.error,
                 b.error);
    for (int i = 0; i < 8; i++)
      if (a.ctx.r[i] != b.ctx.r[i]) std::fprintf(stderr, "  r%d %08x / %08x\n", i, a.ctx.r[i], b.ctx.r[i]);
    if (a.ctx.eq != b.ctx.eq || a.ctx.lt != b.ctx.lt || a.ctx.below != b.ctx.below || a.ctx.state != b.ctx.state)
      std::fprintf(stderr, "  flags or state differ\n");
    std::vector<uint8_t> a_memory = memory;
    for (size_t i = 0; i < changed.size(); i++)
      std::memcpy(a_memory.data() + changed[i], a_pages.data() + kPage * i, page_size(changed[i]));
    int shown = 0;
    for (size_t i = 0; i < a_memory.size() && shown < 16; i++)
      if (a_memory[i] != arena[i]) {
        std::fprintf(stderr, "  byte %08zx: %02x / %02x\n", from + i, a_memory[i], arena[i]);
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
