// Decoded straight-line runs of script code, kept per script thread for the interpreter.
//
// A run ("block") starts wherever the interpreter goes on after a control transfer, a trap or an
// early stop, and ends at the first control transfer or trap (it goes on through calls, the
// returns of those calls and jumps inside the functions called; where machine code is made, it
// goes on through conditional jumps, which leave it when taken, and ends where it would come
// back to its own start or at the head of an inner loop it jumps back to; one where a run of
// slices goes on ends at a first jump back before its start, into the loop's own block), before
// an instruction that cannot be decoded (it then runs on its own and raises its error) or after kMaxBlockInstructions. Its
// operands are decoded once and common sequences of the compiler's are fused into one step; its
// bytes are kept beside it and compared with memory again whenever code may have changed since
// the last check:
//  - at the start of a slice after script memory was freed (it may be handed out again and
//    filled with new code from the host side, as the compiler does),
//  - after a trap of any thread whose builtin may write script memory (through host pointers),
//    or, for the builtins that say what they wrote, after a write of one into lines holding code,
//  - after a store of any thread into a 64-byte line that holds cached code.
// So a script that rewrites its own code, or another thread's, still runs what memory holds.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "script/vm/native_code.h"
#include "script/vm/opcodes.h"
#include "script/vm/vm_watch.h"

// One decoded instruction. kind is the opcode, kFastEnd, or a fused kind: the first instruction of
// a common sequence then runs the whole sequence, reading the operands of the ops that follow it.
struct FastOp {
  uint8_t kind;
  uint8_t op;    // opcode
  uint8_t d;     // register D (0..7)
  uint8_t s;     // register S (0..7)
  uint32_t w;    // 32-bit operand
  uint32_t ip;   // address of the instruction
  uint8_t len;   // bytes
  uint8_t left;  // instructions of the block after this one
  uint8_t when;  // conditional jumps: bit (EQ | LT << 1 | B << 2) set when the jump is taken
  uint8_t pad;
  // Control transfers: the block last reached with the jump taken / not taken (-1: none), then
  // the first op of each.
  int32_t next[4];
};
static_assert(sizeof(FastOp) == 32);

// Kinds past the opcodes.
enum FastKind : uint8_t {
  kFastEnd = 92,        // the block stops here: go on at ip
  kFuseImmLocSubJcc,    // movl rA, $imm; movl rB, d(r6); sub rB, rA; jcc
  kFuseLocLocSubJcc,    // movl rA, d(r6); movl rB, d(r6); sub rB, rA; jcc
  kFuseSubJcc,          // sub rD, rS; jcc
  kFuseCmpImmJcc,       // cmpl rD, $imm; jcc
  kFuseFsubJcc,         // fsub rD, rS; jcc
  kFuseLeaPostop,       // lea rA, d(r6); postop/preop rA, n
  kFuseImmLoc,          // movl rA, $imm; movl rB, d(r6)
  kFuseLocLoc,          // movl rA, d(r6); movl rB, d(r6)
  kFuseImmStoreLoc,     // movl rA, $imm; movl d(r6), rS
  kFuseLocStoreLoc,     // movl rA, d(r6); movl d(r6), rS
  kFuseImmAddLoadL,     // movl rA, $label; add rA, rB; movl rC, (rA)
  kFuseImmAddLoadSB,    // movl rA, $label; add rA, rB; movsbl rC, (rA)
  kFuseImmAddStoreB,    // movl rA, $label; add rA, rB; movb (rA), rS
  kFuseImmAddStoreL,    // movl rA, $label; add rA, rB; movl (rA), rS
  kFuseImmAdd,          // movl rA, $imm; add rA, rB
  kFuseCompound,        // lea rA, d(r6); movl rB, rA; movl rA, (rA); add rA, rC; movl (rB), rA
  kFuseMulAdd,          // mul rA, rB; add rA, rC
  kFuseImmLocSub,       // movl rA, $imm; movl rB, d(r6); sub rB, rA
  kFuseImmImm,          // movl rA, $imm; movl rB, $imm
  kFuseLocLocFmul,      // movl rA, d(r6); movl rB, d(r6); fmul rX, rY
  kFuseFmulFadd,        // fmul; fadd
  kFuseFmulFsub,        // fmul; fsub
  kFuseXchgAddXchg,     // xchg; add; xchg
  kFusePushXchg,        // push rS; xchg
  kFuseLeaPostopJmp,    // lea rA, d(r6); postop/preop rA, n; jmp
  kFuseMulAddMul,       // mul; add; mul
  kFuseMulImmAddLoadL,  // mul rX, rY; movl rA, $label; add rA, rB; movl rC, (rA)
  kFastCallOn,          // call label, the block going on at the label
  kFastNative,          // the block as machine code (native_code.h): pad keeps the op's own
                        // kind, next[0..1] the code, next[2] the ops it covers, next[3] the
                        // counted code (offset in the code space, 0: not made yet)
  kFastBuiltin,         // trap N of a builtin that runs in place (TrapTraits::direct or ::shared)
                        // in the stub a call of this block reached: the block goes on
  kFastJccOn,           // a conditional jump whose not-taken way the block goes on with; taken,
                        // it leaves the block
  kFastRetOn,           // the ret of a builtin's stub that a kFastBuiltin ran: the block goes on
                        // after the call (w: its return address) when the stack says so
  kFastLater,           // a block whose start was decoded anew again and again (code that keeps
                        // rewriting itself): it runs as decoded ops, pad keeping the op's own kind,
                        // next[2] the runs left before it is translated after all, next[3] its ops
  kFastKindCount
};

// Truth table of a conditional jump over the flags, indexed by EQ | LT << 1 | B << 2 (0 for any
// other op). The interpreter looks it up for every instruction it fetches: one table, made once.
constexpr uint8_t JumpWhenOf(int op) {
  uint8_t when = 0;
  for (int i = 0; i < 8; i++) {
    bool eq = i & 1, lt = i & 2, below = i & 4, taken = false;
    switch (op) {
      case kOpJe: taken = eq; break;
      case kOpJne: taken = !eq; break;
      case kOpJg: taken = !lt && !eq; break;
      case kOpJge: taken = !lt || eq; break;
      case kOpJl: taken = lt && !eq; break;
      case kOpJle: taken = lt || eq; break;
      case kOpJa: taken = !below && !eq; break;
      case kOpJae: taken = !below || eq; break;
      case kOpJb: taken = below && !eq; break;
      case kOpJbe: taken = below || eq; break;
      default: break;
    }
    if (taken) when |= static_cast<uint8_t>(1 << i);
  }
  return when;
}
inline constexpr std::array<uint8_t, 256> kJumpWhen = [] {
  std::array<uint8_t, 256> table{};
  for (int op = 0; op < 256; op++) table[op] = JumpWhenOf(op);
  return table;
}();
inline uint8_t JumpWhen(uint8_t op) { return kJumpWhen[op]; }

// Instructions a kind covers: more than 1 for the fused kinds.
inline constexpr uint8_t kFastKindSpan[kFastKindCount - kFastEnd] = {1, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 2, 5,
                                                                     2, 3, 2, 3, 2, 2, 3, 2, 3, 3, 4, 1, 1, 1, 1, 1, 1};
constexpr int FastKindSpan(uint8_t kind) {
  return kind > kFastEnd && kind < kFastKindCount ? kFastKindSpan[kind - kFastEnd] : 1;
}

constexpr int kMaxBlockInstructions = 192;

// A block goes on through unconditional jumps, calls and the returns of the calls it made: its
// code then lies in several byte ranges, each kept once (a second visit of a range extends it).
constexpr int kMaxBlockRanges = 5;
struct CodeRange {
  uint32_t start;
  uint32_t len;  // code bytes covered from start
};
struct CodeBlock {
  uint32_t start;     // first code byte (where range[0] starts)
  uint32_t count;     // instructions (0: the first instruction runs in the byte loop)
  uint32_t checked;   // check serial of the last comparison with memory (0: none)
  uint32_t ops;       // first op in the pool
  uint32_t bytes;     // copy of the code bytes in the pool, range after range
  uint32_t n_ranges;  // 1..kMaxBlockRanges
  CodeRange range[kMaxBlockRanges];
};
// Machine code finds a block by shifting its index.
constexpr int kCodeBlockShift = 6;
static_assert(sizeof(CodeBlock) == size_t{1} << kCodeBlockShift);

// True when the kept bytes of b still match memory.
inline bool BlockMatches(const CodeBlock* b, const uint8_t* base, const uint8_t* kept, uint32_t top) {
  for (uint32_t i = 0; i < b->n_ranges; i++) {
    const CodeRange& r = b->range[i];
    if (static_cast<uint64_t>(r.start) + r.len > top || std::memcmp(base + r.start, kept, r.len) != 0) return false;
    kept += r.len;
  }
  return true;
}

// Bumped whenever code may have changed under another thread's cache.
inline std::atomic<uint32_t>& g_code_epoch = g_vm_watch.code_epoch;

// Moves whenever a line inside a script stack newly holds cached code, and whenever a stack is
// made or freed: a stack stretch proved free of code (StackStretch) holds only while it stays.
extern std::atomic<uint32_t> g_stack_code_marks;
// A context's stack block [start, start + bytes) was made (live) or freed.
void NoteStackBlock(uint32_t start, uint32_t bytes, bool live);

// Host code that writes script code into memory that stays allocated (the compiler, tests) says
// so here; writes from builtins, and stores of scripts, are noticed without it.
inline void NoteCodeWrittenFromHost() { g_code_epoch.fetch_add(1, std::memory_order_relaxed); }

// A builtin wrote [a, a + n) of script memory through host pointers: when cached code may lie
// there, every thread compares its code with memory again, as after a script's store into code.
// Rows whose handlers say so for every write they make need not move the epoch at all.
void NoteCodeWritten(uint32_t a, uint32_t n);

// Per 64-byte line of the address space: the end offset (1..64) of cached code in that line, 0 for
// none. Null when it could not be reserved (then no block is ever made).
uint8_t* CodeLineMap();

// The code of [start, start + len) is gone for good (its program was freed and nothing runs
// it): stores into its lines no longer need a look at the caches. Lines it shares with other
// memory stay marked.
void ForgetCodeLines(uint32_t start, uint32_t len);

// True when a store to [a, a + n) (n >= 1) may touch cached code; bumps g_code_epoch then.
inline bool NoteCodeStore(const uint8_t* lines, uint32_t a, uint32_t n) {
  if (!lines) return false;
  uint32_t first = a >> 6, last = (a + n - 1) >> 6;
  bool hit = __atomic_load_n(&lines[first], __ATOMIC_RELAXED) > (a & 63);
  if (last != first) hit |= __atomic_load_n(&lines[last], __ATOMIC_RELAXED) != 0;
  if (__builtin_expect(hit, 0)) g_code_epoch.fetch_add(1, std::memory_order_relaxed);
  return hit;
}

struct BlockCache {
  static constexpr uint32_t kSlots = 4096;  // power of two
  static constexpr uint32_t kMaxBlocks = 8192;
  static constexpr uint32_t kMaxOps = 65536;
  static constexpr uint32_t kMaxBytes = 262144;

  uint32_t slot_addr[kSlots] = {};
  int32_t slot_block[kSlots];
  uint8_t slot_runs[kSlots];  // runs the start in the slot had undecoded (RunsUndecoded)
  // Times in a row the start in the slot was decoded anew while the slot held its block (its
  // code had changed); kept across clearings.
  uint8_t slot_churn[kSlots] = {};
  CodeBlock blocks[kMaxBlocks];
  FastOp ops[kMaxOps];
  uint8_t bytes[kMaxBytes];
  uint32_t n_blocks = 0, n_ops = 0, n_bytes = 0;
  uint32_t generation = 0;  // changes when the pools are cleared
  uint32_t serial = 1;      // blocks checked under this serial are current
  uint32_t seen_epoch = 0;
  uint32_t slice_epoch = 0;      // code epoch + arena release epoch at the last slice start
  uint32_t trap_generation = 0;  // g_trap_generation the blocks were decoded under
  NativeBuffer native;           // machine code of the blocks, cleared with them
  // The stretch the last run of machine code proved, kept for the next run on the same stack
  // while g_stack_code_marks stays as it was when the run began.
  StackStretch stretch{};
  uint32_t stretch_stack = 0, stretch_stack_size = 0, stretch_marks = 0;
  // Times the interpreter entered machine code on this thread (kept across clearings): tests
  // that mean to test machine code check that it ran.
  uint64_t native_entries = 0;

  BlockCache() { Clear(); }
  ~BlockCache() { FreeNativeBuffer(&native); }
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  // Every block handed out goes back to unchecked (a block is not reused: its ops and bytes are
  // gone), so a link that names one by its index no longer finds it current; it does again only
  // once a new block is decoded into that index, and then takes that block's own ops.
  void Clear() {
    for (uint32_t i = 0; i < kSlots; i++) {
      slot_block[i] = -1;
      slot_runs[i] = 0;
    }
    for (uint32_t i = 0; i < n_blocks; i++) blocks[i].checked = 0;
    n_blocks = n_ops = n_bytes = 0;
    ResetNativeBuffer(&native);
    generation++;
  }
  static uint32_t SlotOf(uint32_t ip) { return (ip * 0x9E3779B1u) >> 20; }
};

// Every block is compared with memory again before it next runs. The serial never comes back to
// a value a block was checked under (a block not run for 2^32 changes would pass as current):
// before it would wrap, every block goes back to unchecked (0, no serial) and it starts again.
void RestartCheckSerial(BlockCache* cache);
inline void NewCheckSerial(BlockCache* cache) {
  if (__builtin_expect(cache->serial == UINT32_MAX, 0)) return RestartCheckSerial(cache);
  ++cache->serial;
}

// The calling thread's cache (made on first use; null when memory runs out or when the thread
// has switched caching off).
BlockCache* ThreadBlockCache();
// Switches decoded blocks off (every instruction then runs on its own) or on for the calling
// thread; tests compare both ways of running.
void SetThreadBlockCacheEnabled(bool enabled);
// Times the calling thread entered machine code so far, whether its caching is on or not.
uint64_t ThreadNativeEntries();

// Block starting at ip that matches memory, decoding a new one when needed. base is the arena,
// top its committed end (a conservative copy). Null when nothing can be cached here. resumed:
// ip is where a run of slices goes on, which may lie anywhere inside a loop.
CodeBlock* DecodeBlock(BlockCache* cache, const uint8_t* base, uint32_t top, uint32_t ip, bool resumed = false);

// Marks the lines of b's code again (a block found current after its program was freed and
// the same bytes loaded there again: freeing forgot the lines).
void MarkBlockLines(const CodeBlock* b);

// A new block runs as decoded ops (kFastLater) and is translated at its
// kRunsBeforeFirstTranslation-th run (a block that loops to itself counts each pass): most of a
// game's code (set-up, menus, event handlers) runs once or a few times, and translating a block
// costs about what a hundred or more of its runs as decoded ops cost beyond the same runs as
// machine code. Code that keeps running is machine code after a few microseconds.
constexpr int32_t kRunsBeforeFirstTranslation = 64;
// A start decoded anew this often in a row (code that rewrites itself on every pass would pay
// the translation on every pass) waits at least this many runs unchanged, whatever a test set.
constexpr uint8_t kChurnBeforeLater = 3;
constexpr int32_t kRunsBeforeTranslation = 16;

// Tests: the run at which a new block of the calling thread is translated (1: as it is decoded).
void SetThreadRunsBeforeTranslation(int32_t runs);
int32_t ThreadRunsBeforeTranslation();

// The machine code of a kFastLater block whose runs before translation are used up, made now;
// null when none can be made. The block goes back to its own kind, unless the code space is
// full: then it stays waiting one more run (the next slice's start makes room). A block that
// does not fit in what is left marks the space full and runs as decoded ops until then.
const void* TranslateLater(BlockCache* cache, FastOp* ops, uint32_t top);

// True when a translation found too little room left in the code space: a slice's start then
// clears the cache.
inline bool NativeBufferFull(const NativeBuffer& buf) { return buf.code && buf.full; }

// Machine code of block b (made on first use) that runs only the first count ops of it, for the
// last block of a slice; null when there is none or it would not cover the ops.
const void* CountedNativeBody(BlockCache* cache, const CodeBlock* b, uint32_t count);

// Code that runs once or twice (set-up, menus, event handlers) costs less interpreted than
// decoded: decoding an instruction costs about what running it on its own does, and decoded
// it saves most of that only from its next run on (so decoding after two runs on its own
// costs at most about twice the cheaper way for any number of runs). The first
// kRunsBeforeDecoding times a start is reached, its run goes one instruction at a time up to
// the next control transfer; the next time it is decoded. RunsUndecoded counts a run of a start
// that holds no block and says whether it is one of those (never while blocks are translated as
// they are decoded: tests). A start that shares its slot with another is counted anew whenever
// the other took the slot; a clearing of the cache counts every start anew.
constexpr uint8_t kRunsBeforeDecoding = 2;
inline bool HoldsBlock(const BlockCache* cache, uint32_t ip) {
  const uint32_t slot = BlockCache::SlotOf(ip);
  return cache->slot_addr[slot] == ip && cache->slot_block[slot] >= 0;
}
bool RunsUndecoded(BlockCache* cache, uint32_t ip);

inline CodeBlock* FindBlock(BlockCache* cache, const uint8_t* base, uint32_t top, uint32_t ip, bool resumed = false) {
  uint32_t slot = BlockCache::SlotOf(ip);
  if (cache->slot_addr[slot] == ip && cache->slot_block[slot] >= 0) {
    CodeBlock* b = &cache->blocks[cache->slot_block[slot]];
    if (b->checked == cache->serial) return b;
    if (BlockMatches(b, base, cache->bytes + b->bytes, top)) {
      b->checked = cache->serial;
      MarkBlockLines(b);
      return b;
    }
  }
  return DecodeBlock(cache, base, top, ip, resumed);
}
