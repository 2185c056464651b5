// Decoding of code blocks, the per-thread caches and the map of lines that hold cached code.
#include "script/vm/code_cache.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/arena.h"
#include "platform/exec_memory.h"
#include "script/vm/opcodes.h"
#include "script/vm/vm_state.h"

VmWatch g_vm_watch;
std::atomic<uint32_t> g_stack_code_marks{0};

namespace {
std::mutex g_stacks_lock;
std::vector<std::pair<uint32_t, uint32_t>>& StackBlocks() {
  static std::vector<std::pair<uint32_t, uint32_t>> blocks;  // start, bytes
  return blocks;
}
}  // namespace

void NoteStackBlock(uint32_t start, uint32_t bytes, bool live) {
  {
    std::lock_guard<std::mutex> lock(g_stacks_lock);
    auto& blocks = StackBlocks();
    if (live) blocks.emplace_back(start, bytes);
    else blocks.erase(std::remove(blocks.begin(), blocks.end(), std::make_pair(start, bytes)), blocks.end());
  }
  g_stack_code_marks.fetch_add(1, std::memory_order_seq_cst);
}

uint8_t* CodeLineMap() {
  // One byte per 64-byte line of the 4 GiB address space, and a spare line (machine code reads
  // the bytes of two lines at once); untouched pages are never backed. Straight from the system
  // rather than the heap, so a leak check at exit does not scan its 64 MiB.
  static uint8_t* const lines = static_cast<uint8_t*>(AllocZeroPages((size_t{1} << 26) + 64));
  return lines;
}

void ForgetCodeLines(uint32_t start, uint32_t len) {
  uint8_t* lines = CodeLineMap();
  if (!lines || len < 64) return;
  uint64_t first = (static_cast<uint64_t>(start) + 63) >> 6, end = (static_cast<uint64_t>(start) + len) >> 6;
  for (uint64_t line = first; line < end && line < (uint64_t{1} << 26); line++)
    __atomic_store_n(&lines[line], 0, __ATOMIC_RELAXED);
}

void NoteCodeWritten(uint32_t a, uint32_t n) {
  const uint8_t* lines = CodeLineMap();
  if (!lines || n == 0) return;
  const uint64_t end = std::min(uint64_t{a} + n, uint64_t{1} << 32);
  const uint32_t first = a >> 6, last = static_cast<uint32_t>((end - 1) >> 6);
  bool hit = __atomic_load_n(&lines[first], __ATOMIC_RELAXED) > (a & 63);
  for (uint32_t line = first + 1; !hit && line <= last; line++)
    hit = __atomic_load_n(&lines[line], __ATOMIC_RELAXED) != 0;
  if (hit) g_code_epoch.fetch_add(1, std::memory_order_relaxed);
}

namespace {
thread_local bool t_cache_disabled = false;
thread_local int32_t t_runs_before_translation = kRunsBeforeFirstTranslation;

BlockCache* ThreadOwnBlockCache() {
  thread_local std::unique_ptr<BlockCache> cache(new (std::nothrow) BlockCache());
  return cache.get();
}
}  // namespace

void SetThreadRunsBeforeTranslation(int32_t runs) { t_runs_before_translation = runs < 1 ? 1 : runs; }
int32_t ThreadRunsBeforeTranslation() { return t_runs_before_translation; }

BlockCache* ThreadBlockCache() { return t_cache_disabled ? nullptr : ThreadOwnBlockCache(); }

uint64_t ThreadNativeEntries() {
  const BlockCache* cache = ThreadOwnBlockCache();
  return cache ? cache->native_entries : 0;
}

void SetThreadBlockCacheEnabled(bool enabled) { t_cache_disabled = !enabled; }

void RestartCheckSerial(BlockCache* cache) {
  for (uint32_t i = 0; i < cache->n_blocks; i++) cache->blocks[i].checked = 0;
  cache->serial = 1;
}

namespace {

bool IsImm(int op) { return op == kOpMovImm || op == kOpMovLabel; }

}  // namespace

namespace {

// The sequences the compiler emits most, by opcode (-1: a conditional jump, -2: movl $imm or
// $label), longest first so that a sequence is not split by a shorter one.
struct Fusion {
  uint8_t kind;
  int8_t ops[5];
};
constexpr int kJcc = -1, kImm = -2;
constexpr Fusion kFusions[] = {
    {kFuseCompound, {kOpLea, kOpMovRR, kOpLoadIndL, kOpAdd, kOpStoreIndL}},
    {kFuseImmLocSubJcc, {kImm, kOpLoadLocL, kOpSub, kJcc}},
    {kFuseLocLocSubJcc, {kOpLoadLocL, kOpLoadLocL, kOpSub, kJcc}},
    {kFuseMulImmAddLoadL, {kOpMul, kImm, kOpAdd, kOpLoadIndL}},
    {kFuseLeaPostopJmp, {kOpLea, kOpPostop, kOpJmp}},
    {kFuseLeaPostopJmp, {kOpLea, kOpPreop, kOpJmp}},
    {kFuseMulAddMul, {kOpMul, kOpAdd, kOpMul}},
    {kFuseImmAddLoadL, {kImm, kOpAdd, kOpLoadIndL}},
    {kFuseImmAddLoadSB, {kImm, kOpAdd, kOpLoadIndSB}},
    {kFuseImmAddStoreB, {kImm, kOpAdd, kOpStoreIndB}},
    {kFuseImmAddStoreL, {kImm, kOpAdd, kOpStoreIndL}},
    {kFuseImmLocSub, {kImm, kOpLoadLocL, kOpSub}},
    {kFuseLocLocFmul, {kOpLoadLocL, kOpLoadLocL, kOpFmul}},
    {kFuseXchgAddXchg, {kOpXchg, kOpAdd, kOpXchg}},
    {kFuseSubJcc, {kOpSub, kJcc}},
    {kFuseCmpImmJcc, {kOpCmpImm, kJcc}},
    {kFuseFsubJcc, {kOpFsub, kJcc}},
    {kFuseLeaPostop, {kOpLea, kOpPostop}},
    {kFuseLeaPostop, {kOpLea, kOpPreop}},
    {kFuseImmLoc, {kImm, kOpLoadLocL}},
    {kFuseLocLoc, {kOpLoadLocL, kOpLoadLocL}},
    {kFuseImmStoreLoc, {kImm, kOpStoreLocL}},
    {kFuseLocStoreLoc, {kOpLoadLocL, kOpStoreLocL}},
    {kFuseImmAdd, {kImm, kOpAdd}},
    {kFuseMulAdd, {kOpMul, kOpAdd}},
    {kFuseImmImm, {kImm, kImm}},
    {kFuseFmulFadd, {kOpFmul, kOpFadd}},
    {kFuseFmulFsub, {kOpFmul, kOpFsub}},
    {kFusePushXchg, {kOpPush, kOpXchg}},
};

constexpr int FusionLength(const Fusion& f) {
  int n = 0;
  while (n < 5 && f.ops[n] != 0) n++;
  return n;
}

constexpr bool SpansAgree() {
  for (const Fusion& f : kFusions)
    if (FastKindSpan(f.kind) != FusionLength(f)) return false;
  return true;
}
static_assert(SpansAgree(), "the span table is out of date");

bool Matches(const Fusion& f, const FastOp* ops, uint32_t at, uint32_t count) {
  const int n = FastKindSpan(f.kind);
  if (at + static_cast<uint32_t>(n) > count) return false;
  for (int i = 0; i < n; i++) {
    int op = ops[at + i].op;
    int want = f.ops[i];
    if (want == kJcc   ? !VmIsConditionalJump(op) || ops[at + i].kind == kFastJccOn
        : want == kImm ? !IsImm(op)
                       : op != want)
      return false;
  }
  return true;
}

// Register conditions some fused handlers rely on (the compiler's own sequences meet them).
bool RegistersFit(uint8_t kind, const FastOp* o) {
  switch (kind) {
    case kFuseImmLocSubJcc:
    case kFuseLocLocSubJcc:
    case kFuseImmLocSub: return o[0].d != o[1].d && o[2].d == o[1].d && o[2].s == o[0].d;
    case kFuseCompound: {
      int a = o[0].d, b = o[1].d, c = o[3].s;
      return a != b && a != c && b != c && a != 6 && b != 6 && o[1].s == a && o[2].s == a && o[2].d == a &&
             o[3].d == a && o[4].d == b && o[4].s == a;
    }
    case kFuseImmAdd: return o[1].d == o[0].d && o[1].s != o[0].d;
    case kFuseMulImmAddLoadL: return RegistersFit(kFuseImmAddLoadL, o + 1);
    case kFuseImmAddLoadL:
    case kFuseImmAddLoadSB: return o[1].d == o[0].d && o[1].s != o[0].d && o[2].s == o[0].d;
    case kFuseImmAddStoreB:
    case kFuseImmAddStoreL: return o[1].d == o[0].d && o[1].s != o[0].d && o[2].d == o[0].d;
    default: return true;
  }
}

void Fuse(FastOp* ops, uint32_t count) {
  // The fusions each opcode can start, as a mask over kFusions: most ops start none, and a
  // block that is translated again and again is fused again each time.
  static_assert(std::size(kFusions) <= 32);
  static const std::array<uint32_t, 256> starting = [] {
    std::array<uint32_t, 256> mask{};
    for (int op = 0; op < 256; op++) {
      for (size_t k = 0; k < std::size(kFusions); k++) {
        int want = kFusions[k].ops[0];
        bool can = want == kJcc ? VmIsConditionalJump(op) : want == kImm ? IsImm(op) : op == want;
        if (can) mask[op] |= 1u << k;
      }
    }
    return mask;
  }();
  for (uint32_t i = 0; i < count;) {
    uint32_t step = 1;
    for (uint32_t m = starting[ops[i].op]; m != 0; m &= m - 1) {
      const Fusion& f = kFusions[__builtin_ctz(m)];
      if (Matches(f, ops, i, count) && RegistersFit(f.kind, ops + i)) {
        ops[i].kind = f.kind;
        step = static_cast<uint32_t>(FusionLength(f));
        break;
      }
    }
    i += step;
  }
}

// A builtin is called through a stub (trap N; ret). A trap the block can go on through: the
// stub's trap, reached by the call just before it in this block, of a builtin that runs in place
// (TrapTraits::direct or ::shared) whose caller pops exactly the words it takes after the call
// (none: no pop), so the dispatcher's argument-count check would pass. ret_code holds the bytes
// at the call's return address, room of them.
bool CallsInPlace(uint32_t number, const uint8_t* ret_code, uint32_t room) {
  const TrapTraits* traits = TrapTraitsOf(number & 0xFFFF);
  if (!traits || (!traits->direct && !traits->shared) || room < 6) return false;
  int32_t bytes = 0;
  if (ret_code[0] == kOpAddImm && ret_code[1] == 0x77) std::memcpy(&bytes, ret_code + 2, 4);
  return bytes == 4 * traits->argc;
}

// A line that held no cached code now holds some. Inside a script stack (code run from there,
// which scripts hardly ever do) a thread may have proved a stretch over it (StackStretch) and
// would store there unchecked: its machine code leaves at its next look at the code epoch and
// drops the stretch, and when it stored in between, it moves the epoch again as it leaves (see
// RunSlice), so that this code is compared with memory after the store.
void NoteNewCodeLine(uint32_t line) {
  bool in_stack = false;
  {
    std::lock_guard<std::mutex> lock(g_stacks_lock);
    for (const auto& [start, bytes] : StackBlocks())
      in_stack |= uint64_t{line} * 64 + 64 > start && uint64_t{line} * 64 < uint64_t{start} + bytes;
  }
  if (!in_stack) return;
  g_stack_code_marks.fetch_add(1, std::memory_order_seq_cst);
  g_code_epoch.fetch_add(1, std::memory_order_relaxed);
}

// Lines touched by a store of up to 4 bytes that overlaps [start, end) are marked.
void MarkLines(uint8_t* lines, uint32_t start, uint32_t end) {
  uint32_t from = start >= 3 ? start - 3 : 0;
  for (uint32_t line = from >> 6; line <= (end - 1) >> 6; line++) {
    uint64_t room = static_cast<uint64_t>(end) - static_cast<uint64_t>(line) * 64;
    uint8_t want = static_cast<uint8_t>(room > 64 ? 64 : room);
    uint8_t have = __atomic_load_n(&lines[line], __ATOMIC_RELAXED);
    while (have < want) {
      if (!__atomic_compare_exchange_n(&lines[line], &have, want, true, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) continue;
      if (have == 0) NoteNewCodeLine(line);
      break;
    }
  }
}

}  // namespace

CodeBlock* DecodeBlock(BlockCache* cache, const uint8_t* base, uint32_t top, uint32_t ip, bool resumed) {
  uint8_t* lines = CodeLineMap();
  if (!lines || ip < kArenaFirstAddress || ip >= top) return nullptr;
  const uint32_t slot = BlockCache::SlotOf(ip);
  // Runs the start had undecoded count towards its translation.
  const int32_t undecoded = cache->slot_addr[slot] == ip && cache->slot_block[slot] < 0 ? cache->slot_runs[slot] : 0;
  if (cache->slot_addr[slot] != ip) {
    cache->slot_churn[slot] = 0;
  } else if (cache->slot_block[slot] >= 0 && cache->slot_churn[slot] < 255) {
    cache->slot_churn[slot]++;  // the block it held no longer matches memory
  }
  constexpr uint32_t kLongest = VmLayoutLength(kLayoutRW);  // bytes of the longest instruction
  constexpr uint32_t kMaxBytes = kMaxBlockInstructions * kLongest;
  if (cache->n_blocks == BlockCache::kMaxBlocks || cache->n_ops + kMaxBlockInstructions + 1 > BlockCache::kMaxOps ||
      cache->n_bytes + kMaxBlockRanges * kMaxBytes > BlockCache::kMaxBytes || NativeBufferFull(cache->native))
    cache->Clear();

  // Decode from copies, so the bytes kept are exactly the ones decoded: the range from ip and
  // one from each place the block goes on at. Each is copied a line at a time as decoding
  // reaches it (most blocks use a few lines of the most they may cover).
  uint8_t code[kMaxBlockRanges][kMaxBytes];
  uint32_t start[kMaxBlockRanges] = {ip}, avail[kMaxBlockRanges] = {}, used[kMaxBlockRanges] = {};
  uint32_t copied[kMaxBlockRanges] = {};
  uint32_t n_ranges = 0;
  // The range that starts at target: the one kept already, else a new one (-1: no room).
  auto range_at = [&](uint32_t target) -> int {
    for (uint32_t i = 0; i < n_ranges; i++)
      if (start[i] == target) return static_cast<int>(i);
    if (n_ranges == kMaxBlockRanges) return -1;
    start[n_ranges] = target;
    avail[n_ranges] = top - target < kMaxBytes ? top - target : kMaxBytes;
    copied[n_ranges] = 0;
    return static_cast<int>(n_ranges++);
  };
  // The first end bytes of range r (no more than it may cover) are copied.
  auto copy_to = [&](int r, uint32_t end) {
    end = std::min(end, avail[r]);
    while (copied[r] < end) {
      // (A copy of a constant size is made with wide moves the decoding's byte loads are
      // forwarded from; one of a size known only now waits for memory.)
      if (avail[r] - copied[r] >= 64) {
        std::memcpy(code[r] + copied[r], base + start[r] + copied[r], 64);
        copied[r] += 64;
      } else {
        std::memcpy(code[r] + copied[r], base + start[r] + copied[r], avail[r] - copied[r]);
        copied[r] = avail[r];
      }
    }
  };
  range_at(ip);

  // The calls the block went on through whose returns it has not met yet: a return it meets
  // goes back into the caller's range right after the call (when the stack says so).
  struct OpenCall {
    int range;
    uint32_t resume;  // offset in that range of the caller's next instruction
    uint32_t ret_ip;
  };
  constexpr int kMaxOpenCalls = 8;
  OpenCall open[kMaxOpenCalls];
  int depth = 0;

  FastOp* ops = cache->ops + cache->n_ops;
  uint32_t count = 0, at = 0;
  int range = 0;
  bool ended = false;
  // Machine code takes a conditional jump's two ways itself: a block for it goes on through them.
  const bool through_jumps = NativeCodeEnabled();
  while (count < kMaxBlockInstructions) {
    const uint8_t* c = code[range];
    if (at >= avail[range]) break;
    copy_to(range, at + kLongest);
    if (count > 0 && start[range] + at == ip) break;  // back at the start: a loop
    uint8_t opcode = c[at];
    int len = VmInstructionLength(opcode);
    if (len == 0 || at + static_cast<uint32_t>(len) > avail[range]) break;
    VmLayout layout = kVmOpTable[opcode].layout;
    FastOp op{opcode, opcode, 0, 0, 0, start[range] + at, static_cast<uint8_t>(len), 0, 0, 0, {-1, -1, -1, -1}};
    if (VmIsConditionalJump(opcode)) op.when = JumpWhen(opcode);
    if (VmHasRegisterByte(layout)) {
      uint8_t rb = c[at + 1];
      if (rb & 0x88) break;
      op.d = rb & 7;
      op.s = rb >> 4;
    }
    if (layout == kLayoutW) std::memcpy(&op.w, c + at + 1, 4);
    if (layout == kLayoutRW) std::memcpy(&op.w, c + at + 2, 4);
    if (layout == kLayoutH) op.w = static_cast<uint32_t>(c[at + 1]) | (static_cast<uint32_t>(c[at + 2]) << 8);
    if (through_jumps && (opcode == kOpJmp || VmIsConditionalJump(opcode))) {
      // A jump back to an op of this block after its first: the head of an inner loop. The block
      // ends there, so that the loop runs in a block of its own that loops to itself (machine code
      // keeps such a block's locals in registers) from its first pass on.
      // Only ops of the straight run from ip count: a block that went on at a lower address
      // (a first jump backwards) has the head there, outside the run.
      auto straight = [&](uint32_t i) { return ops[i].ip == ops[i - 1].ip + ops[i - 1].len; };
      uint32_t k = 1;
      while (k < count && straight(k) && ops[k].ip < op.w) k++;
      if (k < count && straight(k) && ops[k].ip == op.w) {
        count = k;
        range = 0;
        at = used[0] = op.w - ip;
        for (uint32_t i = 1; i < n_ranges; i++) used[i] = 0;
        break;
      }
    }
    const bool in_arena = op.w >= kArenaFirstAddress && op.w < top;
    const bool room = count + 1 < kMaxBlockInstructions;
    // Calls from the first range or inside a function the block called (not past a jump the
    // block took first: a loop's blocks then all run through its head); a jump when it is the
    // first place the block goes on at, or forward inside a function the block called (the rest
    // of an if, up to the return). Where a run of slices goes on, a first jump back before the
    // start is a loop's, entered in its middle: going on would make a copy of the whole loop
    // turned round from there, one for each place a run may end in the loop, each translated
    // once it has looped long enough; ending at the jump, the loop's own block goes on.
    bool go_on = false;
    if (opcode == kOpCall) {
      go_on = in_arena && room && depth < kMaxOpenCalls && (range == 0 || depth > 0);
    } else if (opcode == kOpJmp) {
      go_on = in_arena && room && op.w != ip &&
              ((range == 0 && n_ranges == 1 && !(resumed && op.w < ip)) || (depth > 0 && op.w > op.ip));
    }
    int target_range = go_on ? range_at(op.w) : -1;
    // A call this block could not go on through starts the next one, which can (a builtin's
    // stub is then called in place).
    if (opcode == kOpCall && in_arena && target_range < 0 && count > 0) break;
    at += static_cast<uint32_t>(len);
    used[range] = std::max(used[range], at);
    if (target_range >= 0) {
      // Go on at the target: a jump then only counts as an instruction, a call only pushes.
      if (opcode == kOpJmp) {
        op.kind = op.op = kOpNop;
      } else {
        op.kind = kFastCallOn;
        open[depth++] = OpenCall{range, at, op.ip + op.len};
      }
      ops[count++] = op;
      range = target_range;
      at = 0;
      continue;
    }
    if (opcode == kOpTrap && depth > 0 && at == static_cast<uint32_t>(len) && count > 0 &&
        ops[count - 1].kind == kFastCallOn && room) {
      const OpenCall& caller = open[depth - 1];
      copy_to(caller.range, caller.resume + kLongest);
      if (CallsInPlace(op.w, code[caller.range] + caller.resume, avail[caller.range] - caller.resume)) {
        // The caller's pop after the call is kept with the block: the check above depends on it.
        used[caller.range] = std::max(used[caller.range], caller.resume + 6);
        op.kind = kFastBuiltin;
        ops[count++] = op;
        continue;
      }
    }
    if (opcode == kOpRet && depth > 0 && room) {
      // The return of a call this block made: on after the call when the stack holds its address.
      const OpenCall& caller = open[--depth];
      op.kind = kFastRetOn;
      op.w = caller.ret_ip;
      ops[count++] = op;
      range = caller.range;
      at = caller.resume;
      continue;
    }
    ops[count++] = op;
    if (VmEndsStraightRun(opcode)) {
      // (Not as the block's first op: that op's links hold the block's machine code.)
      if (through_jumps && VmIsConditionalJump(opcode) && count > 1 && count < kMaxBlockInstructions &&
          start[range] + at != ip) {
        ops[count - 1].kind = kFastJccOn;
        continue;
      }
      ended = true;
      break;
    }
  }
  uint32_t n_ops = count;
  if (count > 0 && !ended) {
    ops[n_ops++] = FastOp{kFastEnd, kFastEnd, 0, 0, 0, start[range] + at, 0, 0, 0, 0, {-1, -1, -1, -1}};
  }
  for (uint32_t i = 0; i < count; i++) ops[i].left = static_cast<uint8_t>(count - 1 - i);
  Fuse(ops, count);
  const int32_t runs = cache->slot_churn[slot] >= kChurnBeforeLater
                           ? std::max(kRunsBeforeTranslation, t_runs_before_translation)
                           : t_runs_before_translation - undecoded;
  if (count > 1 && NativeCodeEnabled() && InitNativeBuffer(&cache->native) && runs > 1) {
    ops[0].pad = ops[0].kind;
    ops[0].kind = kFastLater;
    ops[0].next[2] = runs;
    ops[0].next[3] = static_cast<int32_t>(count);
  } else if (count > 1 && NativeCodeEnabled() && InitNativeBuffer(&cache->native)) {
    uint32_t covered = 0;
    if (const void* body = TranslateBlock(&cache->native, ops, count, top, cache->blocks, cache->ops, &covered)) {
      ops[0].pad = ops[0].kind;
      ops[0].kind = kFastNative;
      std::memcpy(&ops[0].next[0], &body, sizeof body);
      ops[0].next[2] = static_cast<int32_t>(covered);
      ops[0].next[3] = 0;
    }
  }
  // A block of no instruction still answers later look-ups at ip: its first byte is kept.
  if (count == 0) used[0] = 1;

  for (uint32_t i = 0; i < n_ranges; i++)
    if (used[i] > 0) MarkLines(lines, start[i], start[i] + used[i]);
  // A store between the copy and the marking would have gone unnoticed: compare once more.
  for (uint32_t i = 0; i < n_ranges; i++)
    if (used[i] > 0 && std::memcmp(base + start[i], code[i], used[i]) != 0) return nullptr;

  CodeBlock* b = &cache->blocks[cache->n_blocks];
  *b = CodeBlock{ip, count, cache->serial, cache->n_ops, cache->n_bytes, 0, {}};
  for (uint32_t i = 0; i < n_ranges; i++) {
    if (used[i] == 0) continue;
    b->range[b->n_ranges++] = CodeRange{start[i], used[i]};
    std::memcpy(cache->bytes + cache->n_bytes, code[i], used[i]);
    cache->n_bytes += used[i];
  }
  cache->n_ops += n_ops;
  cache->slot_addr[slot] = ip;
  cache->slot_block[slot] = static_cast<int32_t>(cache->n_blocks++);
  cache->slot_runs[slot] = kRunsBeforeDecoding;
  return b;
}

bool RunsUndecoded(BlockCache* cache, uint32_t ip) {
  if (t_runs_before_translation <= 1) return false;
  const uint32_t slot = BlockCache::SlotOf(ip);
  if (cache->slot_addr[slot] != ip) {
    cache->slot_addr[slot] = ip;
    cache->slot_block[slot] = -1;
    cache->slot_churn[slot] = 0;
    cache->slot_runs[slot] = 1;
    return true;
  }
  if (cache->slot_runs[slot] >= kRunsBeforeDecoding) return false;
  cache->slot_runs[slot]++;
  return true;
}

const void* TranslateLater(BlockCache* cache, FastOp* ops, uint32_t top) {
  if (NativeCodeEnabled() && NativeBufferFull(cache->native)) {
    ops[0].next[2] = 1;
    return nullptr;
  }
  ops[0].kind = ops[0].pad;
  const uint32_t count = static_cast<uint32_t>(ops[0].next[3]);
  if (!NativeCodeEnabled() || !cache->native.code) return nullptr;
  uint32_t covered = 0;
  const void* body = TranslateBlock(&cache->native, ops, count, top, cache->blocks, cache->ops, &covered);
  if (!body) return nullptr;
  ops[0].kind = kFastNative;
  std::memcpy(&ops[0].next[0], &body, sizeof body);
  ops[0].next[2] = static_cast<int32_t>(covered);
  ops[0].next[3] = 0;
  cache->slot_churn[BlockCache::SlotOf(ops[0].ip)] = 0;
  return body;
}

const void* CountedNativeBody(BlockCache* cache, const CodeBlock* b, uint32_t count) {
  FastOp* ops = cache->ops + b->ops;
  if (ops[0].kind != kFastNative || count > static_cast<uint32_t>(ops[0].next[2])) return nullptr;
  NativeBuffer* buf = &cache->native;
  if (ops[0].next[3] == 0) {
    const void* body = TranslateCountedBlock(buf, ops, static_cast<uint32_t>(ops[0].next[2]),
                                             arena_detail::g_top.load(std::memory_order_acquire));
    ops[0].next[3] = body ? static_cast<int32_t>(static_cast<const uint8_t*>(body) - buf->code) : -1;
  }
  return ops[0].next[3] > 0 ? buf->code + ops[0].next[3] : nullptr;
}

void MarkBlockLines(const CodeBlock* b) {
  uint8_t* lines = CodeLineMap();
  if (!lines) return;
  for (uint32_t i = 0; i < b->n_ranges; i++) MarkLines(lines, b->range[i].start, b->range[i].start + b->range[i].len);
}
