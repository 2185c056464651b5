// The interpreter: one slice of at most 255 instructions of a context.
//
// Code runs from decoded blocks (code_cache.h): straight-line runs whose operands were decoded
// once and whose bytes are compared with memory again whenever code may have changed. Between
// blocks (at most kMaxBlockInstructions apart) the loop tests the stop flag and the slice
// counter; a block runs only when the counter covers it whole (the last block of a slice runs
// from a truncated copy), so a slice still ends after exactly 255 instructions. An instruction
// that cannot be cached (an invalid opcode or register, code running off the end of the arena)
// is fetched, checked and run on its own, and raises its error at its own address.
//
// Registers, ip and the flags are kept in locals and written back before every trap and at every
// exit, so a builtin sees (and may replace or free) a consistent context. Every load, store and
// code fetch goes through the arena range check; the committed top of the arena only grows, so a
// cached copy is conservative and is refreshed once before an address is refused.
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/arena.h"
#include "platform/thread.h"
#include "script/vm/call_builtin.h"
#include "script/vm/code_cache.h"
#include "script/vm/native_code.h"
#include "script/vm/opcodes.h"
#include "script/vm/vm_state.h"

namespace {

constexpr uint32_t kEndIp = 0xFFFFFFFFu;

// room is top - kArenaFirstAddress, kept beside top so that the common case is one compare:
// an address below the first one wraps to a huge offset, and the room is negative while nothing
// is committed.
template <bool kChecked>
inline bool InArena(uint32_t& top, int64_t& room, uint32_t a, uint32_t n) {
  if constexpr (!kChecked) {
    return true;
  } else {
    if (__builtin_expect(static_cast<int64_t>(static_cast<uint32_t>(a - kArenaFirstAddress)) + n <= room, 1))
      return true;
    top = arena_detail::g_top.load(std::memory_order_acquire);
    room = static_cast<int64_t>(top) - kArenaFirstAddress;
    return a >= kArenaFirstAddress && static_cast<uint64_t>(a) + n <= top;
  }
}

inline uint32_t Rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint16_t Rd16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Word by word: machine code has just stored the registers one by one, and a wider load of
// them would have to wait until those stores are through.
inline void CopyRegisters(uint32_t* to, const uint32_t* from) {
  for (int i = 0; i < 8; i++) to[i] = __atomic_load_n(&from[i], __ATOMIC_RELAXED);
}

inline float AsFloat(uint32_t v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
inline uint32_t FloatBits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// Sum and product with the script's left operand first. When both operands are NaN the
// processor returns the first one's; pinning the order keeps that the same whatever order the
// compiler would pick, and the same as the machine code (native_x64.cpp).
inline uint32_t FloatAdd(uint32_t d, uint32_t s) {
  float a = AsFloat(d), b = AsFloat(s);
#if defined(__x86_64__)
  asm("addss %1, %0" : "+x"(a) : "x"(b));
#else
  a = a + b;
#endif
  return FloatBits(a);
}
inline uint32_t FloatMul(uint32_t d, uint32_t s) {
  float a = AsFloat(d), b = AsFloat(s);
#if defined(__x86_64__)
  asm("mulss %1, %0" : "+x"(a) : "x"(b));
#else
  a = a * b;
#endif
  return FloatBits(a);
}

inline uint32_t FloatToInt(uint32_t bits) {
  float f = AsFloat(bits);
  // NaN and values outside the int range give the "integer indefinite" value.
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(f));
}

// A new slice's look at code that may have changed: when a trap ran, cached code was stored
// into, or script memory was freed (and so may hold new code when it is handed out again) since
// the thread's last slice, every block is compared with memory again before it runs. Returns
// the release epoch seen.
inline uint32_t BeginSlice(BlockCache* cache, uint32_t* serial, uint32_t* seen_epoch) {
  uint32_t released = arena_detail::g_release_epoch.load(std::memory_order_relaxed);
  *seen_epoch = g_code_epoch.load(std::memory_order_relaxed);
  uint32_t slice_epoch = *seen_epoch + released;
  if (slice_epoch != cache->slice_epoch) {
    cache->slice_epoch = slice_epoch;
    NewCheckSerial(cache);
  }
  *serial = cache->serial;
  cache->seen_epoch = *seen_epoch;
  return released;
}

uint64_t MonotonicMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
std::atomic<ScriptRunClock> g_run_clock{MonotonicMicros};

// Runs `slices` slices back to back (1 or more): the same instructions as that many calls of
// one slice each, as long as nothing ends a slice early. A timed run also ends at the end of a
// slice in which a trap finds it has lasted kScriptRunMicros.
template <bool kChecked>
int RunSlice(ScriptContext* ctx, uint32_t slices, bool timed = false) {
  if (g_stop_flag.load(std::memory_order_relaxed) || ctx->state != kScriptRunning) return 1;
  // Read again only at traps: ordinary instructions cannot make a run last long.
  timed = timed && slices > 1;
  const uint64_t run_began = timed ? g_run_clock.load(std::memory_order_relaxed)() : 0;

  // Threaded dispatch: every handler ends in its own indirect jump (a GNU extension that g++ and
  // clang share), which predicts far better than one shared switch. Indexed by opcode; the last
  // entry is the end of a block that stops without a control transfer.
  // clang-format off: six handlers to a line, in opcode order
  static const void* const kFast[kFastKindCount] = {
      &&F_Nop, &&F_Trap, &&F_Xchg, &&F_MovRR, &&F_MovImm, &&F_MovImm, &&F_LoadSymB, &&F_LoadSymSB, &&F_LoadSymW,
      &&F_LoadSymSW, &&F_LoadSymL, &&F_Lea, &&F_LoadLocB, &&F_LoadLocSB, &&F_LoadLocW, &&F_LoadLocSW, &&F_LoadLocL,
      &&F_LoadIndB, &&F_LoadIndSB, &&F_LoadIndW, &&F_LoadIndSW, &&F_LoadIndL, &&F_StoreSymB, &&F_StoreSymW,
      &&F_StoreSymL, &&F_StoreLocB, &&F_StoreLocW, &&F_StoreLocL, &&F_StoreIndB, &&F_StoreIndW, &&F_StoreIndL, &&F_Push,
      &&F_PushImm, &&F_Pop, &&F_Enter, &&F_Leave, &&F_Call, &&F_CallReg, &&F_Ret, &&F_Preop, &&F_Postop, &&F_PreincB,
      &&F_PostincB, &&F_PredecB, &&F_PostdecB, &&F_PreincW, &&F_PostincW, &&F_PredecW, &&F_PostdecW, &&F_ZeroSymB,
      &&F_ZeroSymW, &&F_ZeroSymL, &&F_ZeroLocB, &&F_ZeroLocW, &&F_ZeroLocL, &&F_Cmp, &&F_CmpImm, &&F_Set, &&F_Add,
      &&F_AddImm, &&F_Sub, &&F_SubImm, &&F_Mul, &&F_Div, &&F_Mod, &&F_Shl, &&F_Shr, &&F_Sar, &&F_Neg, &&F_Not, &&F_And,
      &&F_Or, &&F_Xor, &&F_Jmp, &&F_Jcc, &&F_Jcc, &&F_Jcc, &&F_Jcc, &&F_Jcc, &&F_Jcc, &&F_Jcc, &&F_Jcc, &&F_Jcc,
      &&F_Jcc, &&F_Ftoi, &&F_Itof, &&F_Fadd, &&F_Fsub, &&F_Fmul, &&F_Fdiv, &&F_Fmod, &&F_Fneg,
      // kinds past the opcodes, in FastKind order
      &&F_End, &&X_ImmLocSubJcc, &&X_LocLocSubJcc, &&X_SubJcc, &&X_CmpImmJcc, &&X_FsubJcc, &&X_LeaPostop, &&X_ImmLoc,
      &&X_LocLoc, &&X_ImmStoreLoc, &&X_LocStoreLoc, &&X_ImmAddLoadL, &&X_ImmAddLoadSB, &&X_ImmAddStoreB,
      &&X_ImmAddStoreL, &&X_ImmAdd, &&X_Compound, &&X_MulAdd, &&X_ImmLocSub, &&X_ImmImm, &&X_LocLocFmul, &&X_FmulFadd,
      &&X_FmulFsub, &&X_XchgAddXchg, &&X_PushXchg, &&X_LeaPostopJmp, &&X_MulAddMul, &&X_MulImmAddLoadL, &&F_CallOn,
      &&F_Native, &&F_Builtin, &&F_JccOn, &&F_RetOn, &&F_Later};
  // clang-format on
  static_assert(kFastEnd == kVmOpcodeCount && kFastKindCount == kFastEnd + 34);

  uint8_t* const base = ArenaBase();
  uint32_t top = arena_detail::g_top.load(std::memory_order_acquire);
  int64_t room = static_cast<int64_t>(top) - kArenaFirstAddress;
  // Locals, not the context: the compiler then knows that arena stores cannot change them.
  // The registers live in the frame that machine code runs on, so entering it copies nothing.
  NativeFrame native;
  // The host frames a run of machine code may keep on this thread's stack (kHostFrameBytes): a
  // run holds no more instructions than that, and none runs below a slice's worth of them.
  const size_t stack_room = ThreadStackRoom();
  const uint64_t host_frames =
      stack_room > kNativeStackMargin ? (stack_room - kNativeStackMargin) / kHostFrameBytes : 0;
  const bool native_room = host_frames >= 2 * 255;
  uint32_t* const r = native.r;
  CopyRegisters(r, ctx->r);
  uint32_t ip = ctx->ip;
  uint8_t &eq = native.eq, &lt = native.lt, &below = native.below;
  eq = ctx->eq;
  lt = ctx->lt;
  below = ctx->below;
  uint32_t stack = ctx->stack;
  uint32_t stack_size = static_cast<uint32_t>(ctx->stack_size);
  int error = -1;
  uint32_t count = 255;               // instructions left in this slice
  uint32_t slices_left = slices - 1;  // slices to run after this one
  FastOp* o;
  int32_t* link = nullptr;                // where the jump that led here remembers its target block
  FastOp one[kMaxBlockInstructions + 1];  // a single instruction, or a truncated block
  const uint8_t* lines = CodeLineMap();
  native.base = base;
  native.lines = lines;
  // What a counted run hands back when the slice's count is used up (it sets the ip).
  FastOp end_op{kFastEnd, kFastEnd, 0, 0, 0, 0, 0, 0, 0, 0, {-1, -1, -1, -1}};
  native.end_op = &end_op;
  FastOp* tail = nullptr;             // run_tail: the first op of a block's ops the slice ends inside
  const void* native_body = nullptr;  // enter_native: the machine code to run
  uint32_t withheld = 0;              // slices a run of machine code left for the next one
  uint32_t stack_marks = 0;           // g_stack_code_marks when the machine code was entered
  BlockCache* cache = ThreadBlockCache();
  uint32_t serial = 0, seen_epoch = 0;  // copies of the cache's
  if (cache && cache->trap_generation != g_trap_generation.load(std::memory_order_relaxed)) {
    // Blocks call pure builtins in place as the traits of the hook said: another hook, anew.
    cache->Clear();
    cache->trap_generation = g_trap_generation.load(std::memory_order_relaxed);
  }
  // Blocks are translated as they run, not only as they are decoded: one that found the code
  // space full waits, and everything starts again here, where no op of the cache is in use.
  if (cache && NativeBufferFull(cache->native)) cache->Clear();
  uint32_t released = 0;  // the release epoch the current slice began with
  if (cache) released = BeginSlice(cache, &serial, &seen_epoch);
  // What the next start is: the first block is where the last run ended (anywhere in a loop),
  // or the run goes on one instruction at a time up to its next control transfer, as a start
  // reached for one of its first times does (RunsUndecoded); one byte, as it lives throughout.
  enum : uint8_t { kAnyStart, kResumed, kUndecoded };
  uint8_t next_start = kResumed;

// The stack check of the stack instructions: the new r7 must lie inside the stack block.
#define STACK_OK(v) (static_cast<uint32_t>((v)-stack) < stack_size)
#define D r[o->d]
#define S r[o->s]
#define W o->w
#define CHECK(addr, n)                              \
  if (!InArena<kChecked>(top, room, (addr), (n))) { \
    ip = o->ip;                                     \
    goto bad_address;                               \
  }
#define FAIL(code)  \
  do {              \
    ip = o->ip;     \
    error = (code); \
    goto fail;      \
  } while (0)
#define NEXT()            \
  do {                    \
    ++o;                  \
    goto* kFast[o->kind]; \
  } while (0)
// After a store: when it may have hit cached code, the rest of the block is decoded anew.
#define STORED(addr, n)                                         \
  if (__builtin_expect(NoteCodeStore(lines, (addr), (n)), 0)) { \
    ip = o->ip + o->len;                                        \
    count += o->left;                                           \
    link = nullptr;                                             \
    goto boundary;                                              \
  }
// Parts of a fused sequence: the operands of the k-th instruction from the op that starts it.
#define PD(k) r[o[k].d]
#define PS(k) r[o[k].s]
#define PW(k) o[k].w
#define PCHECK(k, addr, n)                          \
  if (!InArena<kChecked>(top, room, (addr), (n))) { \
    ip = o[k].ip;                                   \
    goto bad_address;                               \
  }
#define PSTORED(k, addr, n)                                     \
  if (__builtin_expect(NoteCodeStore(lines, (addr), (n)), 0)) { \
    ip = o[k].ip + o[k].len;                                    \
    count += o[k].left;                                         \
    link = nullptr;                                             \
    goto boundary;                                              \
  }
#define SKIP(n)           \
  do {                    \
    o += (n);             \
    goto* kFast[o->kind]; \
  } while (0)
// movl dst, d(r6) as the k-th part: the local's address is checked like the part's own.
#define PLOAD_LOCAL(k, dst)         \
  do {                              \
    uint32_t local_ = r[6] + PW(k); \
    PCHECK(k, local_, 4);           \
    dst = Rd32(base + local_);      \
  } while (0)
// movl rA, $imm; movl rB, d(r6); sub rB, rA with A != B (checked when fused): leaves d and v.
#define IMM_LOC_SUB() \
  uint32_t v = PW(0); \
  PD(0) = v;          \
  uint32_t d;         \
  PLOAD_LOCAL(1, d);  \
  SET_FLAGS(d, v);    \
  PD(1) = d - v
// lea rA, d(r6); then ++/-- on the word rB points to, keeping the old or the new value in rB.
#define LEA_POSTOP()                       \
  PD(0) = r[6] + PW(0);                    \
  uint32_t a = PS(1);                      \
  PCHECK(1, a, 4);                         \
  uint32_t old = Rd32(base + a);           \
  uint32_t now = old + PW(1);              \
  Wr32(base + a, now);                     \
  PD(1) = o[1].op == kOpPreop ? now : old; \
  PSTORED(1, a, 4)
// Control transfers remember the block they reach, so the next time needs no look-up.
// The fast way on: the block this jump reached last time, when it is still current, fits the
// slice and nothing asks to stop. Each jump has its own copy, so its indirect branch predicts well.
// Its conditions are joined by a bitwise and on purpose: all of them evaluated, one branch.
#define JUMP(k, which, target)                                                                     \
  do {                                                                                             \
    ip = (target);                                                                                 \
    link = &o[k].next[which];                                                                      \
    if (link[0] >= 0) {                                                                            \
      const CodeBlock* nb = &cache->blocks[link[0]];                                               \
      if (__builtin_expect(unsigned{nb->start == ip} & (nb->checked == serial) &                   \
                               (nb->count - 1 < count) &                                           \
                               (g_stop_flag.load(std::memory_order_relaxed) == 0) &                \
                               (g_code_epoch.load(std::memory_order_relaxed) == seen_epoch),       \
                           1)) {                                                                   \
        count -= nb->count;                                                                        \
        o = cache->ops + nb->ops;                                                                  \
        goto* kFast[o->kind];                                                                      \
      }                                                                                            \
    }                                                                                              \
    goto boundary;                                                                                 \
  } while (0)
// Returns and calls through a register reach more than one place: they remember two, the
// second one used once the first is taken by another target.
#define OTHER_TARGET(target) (o->next[0] >= 0 && cache->blocks[o->next[0]].start != (target) ? 1 : 0)
// A conditional jump right after the comparison of d with v (flags already set from them).
#define JCC_ON(k, d, v)                                                                                            \
  do {                                                                                                             \
    unsigned at_ = ((d) == (v)) | ((static_cast<int32_t>(d) < static_cast<int32_t>(v)) << 1) | (((d) < (v)) << 2); \
    if ((o[k].when >> at_) & 1) JUMP(k, 0, o[k].w);                                                                \
    JUMP(k, 1, o[k].ip + o[k].len);                                                                                \
  } while (0)
#define JCC(k)                                                                                       \
  do {                                                                                               \
    if ((o[k].when >> ((eq != 0) | ((lt != 0) << 1) | ((below != 0) << 2))) & 1) JUMP(k, 0, o[k].w); \
    JUMP(k, 1, o[k].ip + o[k].len);                                                                  \
  } while (0)
#define SX8(v) static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)))
#define SX16(v) static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)))
#define SET_FLAGS(a, b)                                   \
  eq = (a) == (b);                                        \
  lt = static_cast<int32_t>(a) < static_cast<int32_t>(b); \
  below = (a) < (b)

boundary:
  // Between blocks: the stop flag, the slice counter, then the next block. A run of several
  // slices starts the next one when this one has less left than a block may need: nothing
  // between two slices of a run is seen, so where one ends inside it does not matter.
  if (__builtin_expect(g_stop_flag.load(std::memory_order_relaxed) != 0, 0)) goto done;
  if (count < kMaxBlockInstructions && slices_left > 0) {
    count += 255;
    slices_left--;
    if (cache) released = BeginSlice(cache, &serial, &seen_epoch);
  }
  if (count == 0) goto done;
  if (cache && next_start != kUndecoded) {
    uint32_t epoch = g_code_epoch.load(std::memory_order_relaxed);
    if (__builtin_expect(epoch != seen_epoch, 0)) {
      seen_epoch = cache->seen_epoch = epoch;
      NewCheckSerial(cache);
      serial = cache->serial;
    }
    if (!HoldsBlock(cache, ip) && RunsUndecoded(cache, ip)) {
      next_start = kUndecoded;
      link = nullptr;
      goto one_op;
    }
    uint32_t generation = cache->generation;
    const CodeBlock* b = FindBlock(cache, base, top, ip, next_start == kResumed);
    next_start = kAnyStart;
    if (link && b && cache->generation == generation) {
      link[0] = static_cast<int32_t>(b - cache->blocks);
      link[2] = static_cast<int32_t>(b->ops);
    }
    link = nullptr;
    if (b && b->count > 0) {
      FastOp* ops = cache->ops + b->ops;
      if (__builtin_expect(b->count <= count, 1)) {
        count -= b->count;
        o = ops;
        goto* kFast[o->kind];
      }
      // The slice ends inside this block. Machine code runs its first `count` ops when it can.
      tail = ops;
      if (kChecked && native_room && ops[0].kind == kFastNative) {
        if ((native_body = CountedNativeBody(cache, b, count)) != nullptr) goto enter_native;
      }
      goto run_tail;
    }
  }
one_op:;
  {
    // One instruction on its own, checked byte by byte as it is fetched.
    if (!InArena<kChecked>(top, room, ip, 1)) goto bad_address;
    uint8_t opcode = base[ip];
    int len = VmInstructionLength(opcode);
    if (len == 0) goto invalid_instruction;
    if (next_start == kUndecoded && VmEndsStraightRun(opcode)) {
      // A conditional jump that is not taken goes on in the run where blocks go on through it
      // (machine code), so the run's next start is one a block's would be (not a loop's body).
      const unsigned flags = (eq != 0) | ((lt != 0) << 1) | ((below != 0) << 2);
      if (!VmIsConditionalJump(opcode) || ((JumpWhen(opcode) >> flags) & 1) || !NativeCodeEnabled())
        next_start = kAnyStart;
    }
    if (len > 1 && !InArena<kChecked>(top, room, ip, static_cast<uint32_t>(len))) goto bad_address;
    VmLayout layout = kVmOpTable[opcode].layout;
    FastOp op{opcode, opcode, 0, 0, 0, ip, static_cast<uint8_t>(len), 0, JumpWhen(opcode), 0, {-1, -1, -1, -1}};
    if (VmHasRegisterByte(layout)) {
      uint8_t rb = base[ip + 1];
      if (rb & 0x88) goto invalid_instruction;
      op.d = rb & 7;
      op.s = rb >> 4;
    }
    if (layout == kLayoutW) op.w = Rd32(base + ip + 1);
    if (layout == kLayoutRW) op.w = Rd32(base + ip + 2);
    if (layout == kLayoutH) op.w = Rd16(base + ip + 1);
    one[0] = op;
    one[1] = FastOp{kFastEnd, kFastEnd, 0, 0, 0, ip + static_cast<uint32_t>(len), 0, 0, 0, 0, {-1, -1, -1, -1}};
    count--;
    o = one;
    goto* kFast[o->kind];
  }

  // The handlers stay one to a line where they fit, so the loop reads as a table.
  // clang-format off
F_Native:
  // The block as machine code: it stops before anything the handlers must do, and goes on into
  // the next translated blocks as long as the slice allows (the last one through its counted
  // code, which runs only the ops the slice has left).
  if constexpr (!kChecked) goto* kFast[o->pad];  // the unchecked build measures the handlers
  if (!native_room) goto* kFast[o->pad];
  std::memcpy(&native_body, &o->next[0], sizeof native_body);
enter_native:
  native.stack = stack;
  native.stack_size = stack_size;
  native.stack_size64 = stack_size;
  native.count = count;
  native.room = room;
  native.room_less[0] = room - 1;
  native.room_less[1] = room - 2;
  native.room_less[2] = room - 4;
  native.serial = serial;
  native.seen_epoch = seen_epoch;
  {
    // The slices that do not fit the host frames' room wait for the next entry.
    const uint64_t fit = (host_frames - count) / 255;
    withheld = slices_left > fit ? slices_left - static_cast<uint32_t>(fit) : 0;
  }
  native.slices_left = slices_left - withheld;
  native.released = released;
  native.counted_ops = nullptr;
  // The stack stretch the last run proved holds while the stack is the same and no code was
  // newly marked in a stack since.
  stack_marks = g_stack_code_marks.load(std::memory_order_seq_cst);
  if (cache->stretch_stack != stack || cache->stretch_stack_size != stack_size || cache->stretch_marks != stack_marks)
    cache->stretch = StackStretch{};
  native.stretch = cache->stretch;
  cache->native_entries++;
  o = cache->native.enter(&native, native_body);
  cache->stretch = native.stretch;
  cache->stretch_stack = stack;
  cache->stretch_stack_size = stack_size;
  cache->stretch_marks = stack_marks;
  if (native.stretch.high && g_stack_code_marks.load(std::memory_order_seq_cst) != stack_marks) {
    // Code was newly marked in a stack while the code held a stretch: it may have stored into
    // that code unchecked before it noticed, so every cache compares its code with memory again.
    g_code_epoch.fetch_add(1, std::memory_order_relaxed);
    cache->stretch = StackStretch{};
  }
  link = nullptr;
  slices_left = native.slices_left + withheld;
  if (o == &end_op) {
    // A counted run went through, or left its block by a jump inside it: on at the ip it left
    // in the end op with what is left of the slice. Through the lookup, not a link of the end
    // op: it lives outside the cache, so a link it kept would outlive a clearing of the cache
    // and could name a block slot (and machine code) that no longer holds that block.
    count = native.count;
    ip = end_op.ip;
    goto boundary;
  }
  if (native.counted_ops) {
    // A counted run stopped before op o: the interpreter runs what is left of the count.
    count = native.count - static_cast<uint32_t>(o - native.counted_ops);
    tail = o;
    goto run_tail;
  }
  count = native.count;
  // (A block that runs as decoded ops until it is translated, which the code went on into, goes
  // on through F_Later: the code checked what a jump's link would and took its ops from the count.)
  goto* kFast[o->kind == kFastNative ? o->pad : o->kind];
F_Later:
  // A block of code that kept changing runs as decoded ops; once it has run unchanged often
  // enough, as machine code (reached like F_Native: the whole block fits the slice).
  if constexpr (kChecked) {
    if (native_room && --o->next[2] <= 0 && (native_body = TranslateLater(cache, o, top)) != nullptr)
      goto enter_native;
  }
  goto* kFast[o->kind == kFastLater ? o->pad : o->kind];
run_tail:
  // The first `count` ops from `tail` (inside one block) run from a copy that ends after them.
  std::memcpy(one, tail, count * sizeof(FastOp));
  if (one[0].kind == kFastNative || one[0].kind == kFastLater) one[0].kind = one[0].pad;
  for (uint32_t i = 0; i < count; i++) {
    one[i].left = static_cast<uint8_t>(count - 1 - i);
    if (i + static_cast<uint32_t>(FastKindSpan(one[i].kind)) > count) one[i].kind = one[i].op;
  }
  one[count] = FastOp{kFastEnd, kFastEnd, 0, 0, 0, tail[count].ip, 0, 0, 0, 0, {-1, -1, -1, -1}};
  count = 0;
  o = one;
  goto* kFast[o->kind];
F_End:
  JUMP(0, 0, o->ip);
F_Nop:
  NEXT();
F_Trap: {
  // A builtin that was to run in place inside a block and became a trap after all: the ops of
  // the block after it were counted but do not run.
  count += o->left;
  ip = o->ip + o->len;
  CopyRegisters(ctx->r, r);
  ctx->ip = ip;
  ctx->eq = eq;
  ctx->lt = lt;
  ctx->below = below;
  const unsigned number = o->w & 0xFFFF;
  const TrapTraits* traits = TrapTraitsOf(number);
  const bool keeps_code = traits && traits->keeps_code;
  // A yielding builtin may have replaced or freed ctx: touch nothing after it.
  int yield = g_trap_handler(number, ctx);
  // Builtins may write script memory through host pointers: every thread checks its code again.
  if (!keeps_code) g_code_epoch.fetch_add(1, std::memory_order_relaxed);
  if (yield) return 1;
  if (ctx->state != kScriptRunning) return 1;
  if (timed && slices_left > 0 && g_run_clock.load(std::memory_order_relaxed)() - run_began >= kScriptRunMicros) {
    // Slow builtins used up the run's time: it ends where the slice this trap ran in ends. A run
    // starts the next slice's count before this one's is used up (count >= 255 only then).
    if (count >= 255) count -= 255;
    slices_left = 0;
  }
  CopyRegisters(r, ctx->r);
  ip = ctx->ip;
  eq = ctx->eq;
  lt = ctx->lt;
  below = ctx->below;
  stack = ctx->stack;
  stack_size = static_cast<uint32_t>(ctx->stack_size);
  top = arena_detail::g_top.load(std::memory_order_acquire);
  room = static_cast<int64_t>(top) - kArenaFirstAddress;
  link = nullptr;
  goto boundary;
}
F_Builtin: {
  // A builtin called in place with an aligned copy of its words; when its words are not all in
  // script memory, the hook changed or the builtin asks for it, the trap runs the dispatcher's way.
  const TrapTraits* traits = TrapTraitsOf(o->w & 0xFFFF);
  uint32_t a = r[7] + 4;
  if (!traits || !(traits->direct || traits->shared) ||
      !InArena<kChecked>(top, room, a, static_cast<uint32_t>(traits->argc) * 4))
    goto F_Trap;
  int32_t words[kMaxDirectTrapWords];
  std::memcpy(words, base + a, static_cast<size_t>(traits->argc) * 4);
  if (traits->direct) {
    r[0] = static_cast<uint32_t>(traits->direct(words));
  } else {
    if (!traits->shared(o->w & 0xFFFF, words)) goto F_Trap;
    r[0] = static_cast<uint32_t>(words[0]);
  }
  NEXT();
}
F_Xchg: { uint32_t t = D; D = S; S = t; NEXT(); }
F_MovRR:
  D = S;
  NEXT();
F_MovImm:
  D = W;
  NEXT();

F_LoadSymB: { uint32_t a = W; CHECK(a, 1); D = base[a]; NEXT(); }
F_LoadSymSB: { uint32_t a = W; CHECK(a, 1); D = SX8(base[a]); NEXT(); }
F_LoadSymW: { uint32_t a = W; CHECK(a, 2); D = Rd16(base + a); NEXT(); }
F_LoadSymSW: { uint32_t a = W; CHECK(a, 2); D = SX16(Rd16(base + a)); NEXT(); }
F_LoadSymL: { uint32_t a = W; CHECK(a, 4); D = Rd32(base + a); NEXT(); }
F_Lea:
  D = r[6] + W;
  NEXT();
F_LoadLocB: { uint32_t a = r[6] + W; CHECK(a, 1); D = base[a]; NEXT(); }
F_LoadLocSB: { uint32_t a = r[6] + W; CHECK(a, 1); D = SX8(base[a]); NEXT(); }
F_LoadLocW: { uint32_t a = r[6] + W; CHECK(a, 2); D = Rd16(base + a); NEXT(); }
F_LoadLocSW: { uint32_t a = r[6] + W; CHECK(a, 2); D = SX16(Rd16(base + a)); NEXT(); }
F_LoadLocL: { uint32_t a = r[6] + W; CHECK(a, 4); D = Rd32(base + a); NEXT(); }
F_LoadIndB: { uint32_t a = S; CHECK(a, 1); D = base[a]; NEXT(); }
F_LoadIndSB: { uint32_t a = S; CHECK(a, 1); D = SX8(base[a]); NEXT(); }
F_LoadIndW: { uint32_t a = S; CHECK(a, 2); D = Rd16(base + a); NEXT(); }
F_LoadIndSW: { uint32_t a = S; CHECK(a, 2); D = SX16(Rd16(base + a)); NEXT(); }
F_LoadIndL: { uint32_t a = S; CHECK(a, 4); D = Rd32(base + a); NEXT(); }
F_StoreSymB: { uint32_t a = W; CHECK(a, 1); base[a] = static_cast<uint8_t>(S); STORED(a, 1); NEXT(); }
F_StoreSymW: { uint32_t a = W; CHECK(a, 2); Wr16(base + a, static_cast<uint16_t>(S)); STORED(a, 2); NEXT(); }
F_StoreSymL: { uint32_t a = W; CHECK(a, 4); Wr32(base + a, S); STORED(a, 4); NEXT(); }
F_StoreLocB: { uint32_t a = r[6] + W; CHECK(a, 1); base[a] = static_cast<uint8_t>(S); STORED(a, 1); NEXT(); }
F_StoreLocW: { uint32_t a = r[6] + W; CHECK(a, 2); Wr16(base + a, static_cast<uint16_t>(S)); STORED(a, 2); NEXT(); }
F_StoreLocL: { uint32_t a = r[6] + W; CHECK(a, 4); Wr32(base + a, S); STORED(a, 4); NEXT(); }
F_StoreIndB: { uint32_t a = D; CHECK(a, 1); base[a] = static_cast<uint8_t>(S); STORED(a, 1); NEXT(); }
F_StoreIndW: { uint32_t a = D; CHECK(a, 2); Wr16(base + a, static_cast<uint16_t>(S)); STORED(a, 2); NEXT(); }
F_StoreIndL: { uint32_t a = D; CHECK(a, 4); Wr32(base + a, S); STORED(a, 4); NEXT(); }

F_Push: {
  uint32_t sp = r[7] - 4;
  r[7] = sp;
  if (!STACK_OK(sp)) FAIL(kErrStackOverrun);
  Wr32(base + sp, S);
  STORED(sp, 4);
  NEXT();
}
F_PushImm: {
  uint32_t sp = r[7] - 4;
  r[7] = sp;
  if (!STACK_OK(sp)) FAIL(kErrStackOverrun);
  Wr32(base + sp, W);
  STORED(sp, 4);
  NEXT();
}
F_Pop: {
  uint32_t sp = r[7] + 4;
  r[7] = sp;
  // The popped word itself must lie in the stack too (a misaligned r7 near the base).
  if (!STACK_OK(sp) || sp - stack < 4) FAIL(kErrStackOverrun);
  D = Rd32(base + sp - 4);
  NEXT();
}
F_Enter: {
  uint32_t n = W;
  uint32_t s = r[7];
  uint32_t sp = s - n - 24;
  r[7] = sp;
  // A negative frame size could put the save area below the block: refuse that as well.
  if (!STACK_OK(sp) || static_cast<uint32_t>(s - 24 - stack) > stack_size + kStackPadBytes - 24) FAIL(kErrStackOverrun);
  uint8_t* save = base + s - 24;
  for (int i = 0; i < 6; i++) Wr32(save + 4 * i, r[1 + i]);
  r[6] = s - 4;
  STORED(s - 24, 24);
  NEXT();
}
F_Leave: {
  uint32_t n = W;
  if (static_cast<uint32_t>(r[7] + n + 24 - stack) >= stack_size) {
    // The outermost frame: the context ends.
    ip = o->ip + o->len;
    ctx->state = kScriptEnded;
    goto done;
  }
  uint32_t sp = r[7] + n;
  const uint8_t* save = base + sp;
  for (int i = 0; i < 6; i++) r[1 + i] = Rd32(save + 4 * i);
  r[7] = sp + 24;
  NEXT();
}
F_Call: {
  uint32_t sp = r[7] - 4;
  r[7] = sp;
  if (!STACK_OK(sp)) FAIL(kErrStackOverrun);
  Wr32(base + sp, o->ip + o->len);
  NoteCodeStore(lines, sp, 4);
  JUMP(0, 0, W);
}
F_CallOn: {
  // A call whose target the block goes on with.
  uint32_t sp = r[7] - 4;
  r[7] = sp;
  if (!STACK_OK(sp)) FAIL(kErrStackOverrun);
  Wr32(base + sp, o->ip + o->len);
  if (__builtin_expect(NoteCodeStore(lines, sp, 4), 0)) {
    ip = W;
    count += o->left;
    link = nullptr;
    goto boundary;
  }
  NEXT();
}
F_CallReg: {
  uint32_t target = S;
  if (target == 0) FAIL(kErrCallNull);
  uint32_t sp = r[7] - 4;
  r[7] = sp;
  if (!STACK_OK(sp)) FAIL(kErrStackOverrun);
  Wr32(base + sp, o->ip + o->len);
  NoteCodeStore(lines, sp, 4);
  JUMP(0, OTHER_TARGET(target), target);
}
F_Ret: {
  uint32_t sp = r[7] + 4;
  r[7] = sp;
  if (!STACK_OK(sp) || sp - stack < 4) FAIL(kErrStackOverrun);
  ip = Rd32(base + sp - 4);
  if (ip == kEndIp) {
    ctx->state = kScriptEnded;
    goto done;
  }
  JUMP(0, OTHER_TARGET(ip), ip);
}
F_RetOn: {
  // The builtin's stub returns to the call this block made: the block goes on after the call,
  // unless the stack holds another address (then it is an ordinary return).
  uint32_t sp = r[7] + 4;
  if (__builtin_expect(STACK_OK(sp) && sp - stack >= 4 && Rd32(base + sp - 4) == W, 1)) {
    r[7] = sp;
    NEXT();
  }
  count += o->left;
  goto F_Ret;
}
F_Preop:
F_Postop: {
  uint32_t a = S;
  CHECK(a, 4);
  uint32_t old = Rd32(base + a);
  uint32_t now = old + W;
  Wr32(base + a, now);
  D = o->op == kOpPreop ? now : old;
  STORED(a, 4);
  NEXT();
}
F_PreincB:
F_PostincB:
F_PredecB:
F_PostdecB: {
  uint32_t a = S;
  CHECK(a, 1);
  uint8_t old = base[a];
  uint8_t now = static_cast<uint8_t>(o->op <= kOpPostincB ? old + 1 : old - 1);
  base[a] = now;
  D = (o->op == kOpPreincB || o->op == kOpPredecB) ? now : old;
  STORED(a, 1);
  NEXT();
}
F_PreincW:
F_PostincW:
F_PredecW:
F_PostdecW: {
  uint32_t a = S;
  CHECK(a, 2);
  uint16_t old = Rd16(base + a);
  uint16_t now = static_cast<uint16_t>(o->op <= kOpPostincW ? old + 1 : old - 1);
  Wr16(base + a, now);
  D = (o->op == kOpPreincW || o->op == kOpPredecW) ? now : old;
  STORED(a, 2);
  NEXT();
}
F_ZeroSymB: { uint32_t a = W; CHECK(a, 1); eq = base[a] == 0; NEXT(); }
F_ZeroSymW: { uint32_t a = W; CHECK(a, 2); eq = Rd16(base + a) == 0; NEXT(); }
F_ZeroSymL: { uint32_t a = W; CHECK(a, 4); eq = Rd32(base + a) == 0; NEXT(); }
F_ZeroLocB: { uint32_t a = r[6] + W; CHECK(a, 1); eq = base[a] == 0; NEXT(); }
F_ZeroLocW: { uint32_t a = r[6] + W; CHECK(a, 2); eq = Rd16(base + a) == 0; NEXT(); }
F_ZeroLocL: { uint32_t a = r[6] + W; CHECK(a, 4); eq = Rd32(base + a) == 0; NEXT(); }
F_Cmp: { uint32_t d = D, s = S; SET_FLAGS(d, s); NEXT(); }
F_CmpImm: { uint32_t d = D, v = W; SET_FLAGS(d, v); NEXT(); }
F_Set:
  D = S == 0;
  NEXT();
F_Add:
  D += S;
  NEXT();
F_AddImm:
  D += W;
  NEXT();
F_Sub: { uint32_t d = D, s = S; SET_FLAGS(d, s); D = d - s; NEXT(); }
F_SubImm: { uint32_t d = D, v = W; SET_FLAGS(d, v); D = d - v; NEXT(); }
F_Mul:
  D *= S;
  NEXT();
F_Div: {
  int32_t d = static_cast<int32_t>(D), s = static_cast<int32_t>(S);
  if (s == 0) FAIL(kErrDivideByZero);
  D = s == -1 ? 0u - D : static_cast<uint32_t>(d / s);  // INT_MIN / -1 wraps to INT_MIN
  NEXT();
}
F_Mod: {
  int32_t d = static_cast<int32_t>(D), s = static_cast<int32_t>(S);
  if (s == 0) FAIL(kErrDivideByZero);
  D = s == -1 ? 0u : static_cast<uint32_t>(d % s);
  NEXT();
}
F_Shl:
  D <<= (S & 31);
  NEXT();
F_Shr:
  D >>= (S & 31);
  NEXT();
F_Sar:
  D = static_cast<uint32_t>(static_cast<int32_t>(D) >> (S & 31));
  NEXT();
F_Neg:
  D = 0u - S;
  NEXT();
F_Not:
  D = ~S;
  NEXT();
F_And:
  D &= S;
  NEXT();
F_Or:
  D |= S;
  NEXT();
F_Xor:
  D ^= S;
  NEXT();
F_Jmp:
  JUMP(0, 0, W);
F_Jcc:
  JCC(0);
F_JccOn:
  // Taken, the ops of the block after it do not run.
  if ((o->when >> ((eq != 0) | ((lt != 0) << 1) | ((below != 0) << 2))) & 1) {
    count += o->left;
    JUMP(0, 0, o->w);
  }
  NEXT();
F_Ftoi:
  D = FloatToInt(S);
  NEXT();
F_Itof:
  D = FloatBits(static_cast<float>(static_cast<int32_t>(S)));
  NEXT();
F_Fadd:
  D = FloatAdd(D, S);
  NEXT();
F_Fsub: { float a = AsFloat(D), b = AsFloat(S); eq = a == b; lt = a < b; below = 0; D = FloatBits(a - b); NEXT(); }
F_Fmul:
  D = FloatMul(D, S);
  NEXT();
F_Fdiv:
  D = FloatBits(AsFloat(D) / AsFloat(S));
  NEXT();
F_Fmod:
  D = FloatBits(static_cast<float>(std::fmod(static_cast<double>(AsFloat(D)), static_cast<double>(AsFloat(S)))));
  NEXT();
F_Fneg:
  D = S ^ 0x80000000u;
  NEXT();

// Fused sequences: each part exactly as its own handler would run it, in order.
X_ImmLocSubJcc: { IMM_LOC_SUB(); JCC_ON(3, d, v); }
X_LocLocSubJcc: {
  // movl rA, d(r6); movl rB, d(r6); sub rB, rA with A != B (checked when fused).
  uint32_t v, d;
  PLOAD_LOCAL(0, v);
  PD(0) = v;
  PLOAD_LOCAL(1, d);
  SET_FLAGS(d, v);
  PD(1) = d - v;
  JCC_ON(3, d, v);
}
X_SubJcc: { uint32_t d = D, s = S; SET_FLAGS(d, s); D = d - s; JCC_ON(1, d, s); }
X_CmpImmJcc: { uint32_t d = D, v = W; SET_FLAGS(d, v); JCC_ON(1, d, v); }
X_FsubJcc: { float a = AsFloat(D), b = AsFloat(S); eq = a == b; lt = a < b; below = 0; D = FloatBits(a - b); JCC(1); }
X_LeaPostop: { LEA_POSTOP(); SKIP(2); }
X_ImmLoc:
  PD(0) = PW(0);
  PLOAD_LOCAL(1, PD(1));
  SKIP(2);
X_LocLoc: { PLOAD_LOCAL(0, PD(0)); PLOAD_LOCAL(1, PD(1)); SKIP(2); }
X_ImmStoreLoc: {
  PD(0) = PW(0);
  uint32_t a = r[6] + PW(1);
  PCHECK(1, a, 4);
  Wr32(base + a, PS(1));
  PSTORED(1, a, 4);
  SKIP(2);
}
X_LocStoreLoc: {
  PLOAD_LOCAL(0, PD(0));
  uint32_t a = r[6] + PW(1);
  PCHECK(1, a, 4);
  Wr32(base + a, PS(1));
  PSTORED(1, a, 4);
  SKIP(2);
}
X_ImmAddLoadL: {
  // movl rA, $imm; add rA, rB; then the access through rA, with A != B (checked when fused).
  uint32_t a = PW(0) + PS(1);
  PD(0) = a;
  PCHECK(2, a, 4);
  PD(2) = Rd32(base + a);
  SKIP(3);
}
X_ImmAddLoadSB: {
  // movl rA, $imm; add rA, rB; then the access through rA, with A != B (checked when fused).
  uint32_t a = PW(0) + PS(1);
  PD(0) = a;
  PCHECK(2, a, 1);
  PD(2) = SX8(base[a]);
  SKIP(3);
}
X_ImmAddStoreB: {
  // movl rA, $imm; add rA, rB; then the access through rA, with A != B (checked when fused).
  uint32_t a = PW(0) + PS(1);
  PD(0) = a;
  PCHECK(2, a, 1);
  base[a] = static_cast<uint8_t>(PS(2));
  PSTORED(2, a, 1);
  SKIP(3);
}
X_ImmAddStoreL: {
  // movl rA, $imm; add rA, rB; then the access through rA, with A != B (checked when fused).
  uint32_t a = PW(0) + PS(1);
  PD(0) = a;
  PCHECK(2, a, 4);
  Wr32(base + a, PS(2));
  PSTORED(2, a, 4);
  SKIP(3);
}
X_ImmAdd:
  // movl rA, $imm; add rA, rB with A != B (checked when fused).
  PD(0) = PW(0) + PS(1);
  SKIP(2);
X_Compound: {
  // lea rA, d(r6); movl rB, rA; movl rA, (rA); add rA, rC; movl (rB), rA with A, B, C distinct
  // and A, B not r6 (checked when fused).
  uint32_t a = r[6] + PW(0);
  PD(0) = a;
  PD(1) = a;
  PCHECK(2, a, 4);
  uint32_t v = Rd32(base + a) + PS(3);
  PD(0) = v;
  Wr32(base + a, v);
  PSTORED(4, a, 4);
  SKIP(5);
}
X_MulAdd:
  PD(0) *= PS(0);
  PD(1) += PS(1);
  SKIP(2);

X_ImmLocSub: { IMM_LOC_SUB(); SKIP(3); }
X_ImmImm:
  PD(0) = PW(0);
  PD(1) = PW(1);
  SKIP(2);
X_LocLocFmul: { PLOAD_LOCAL(0, PD(0)); PLOAD_LOCAL(1, PD(1)); PD(2) = FloatMul(PD(2), PS(2)); SKIP(3); }
X_FmulFadd:
  PD(0) = FloatMul(PD(0), PS(0));
  PD(1) = FloatAdd(PD(1), PS(1));
  SKIP(2);
X_FmulFsub: {
  PD(0) = FloatMul(PD(0), PS(0));
  float x = AsFloat(PD(1)), y = AsFloat(PS(1));
  eq = x == y;
  lt = x < y;
  below = 0;
  PD(1) = FloatBits(x - y);
  SKIP(2);
}
X_XchgAddXchg: {
  uint32_t t = PD(0);
  PD(0) = PS(0);
  PS(0) = t;
  PD(1) += PS(1);
  t = PD(2);
  PD(2) = PS(2);
  PS(2) = t;
  SKIP(3);
}
X_PushXchg: {
  uint32_t sp = r[7] - 4;
  r[7] = sp;
  if (!STACK_OK(sp)) FAIL(kErrStackOverrun);
  Wr32(base + sp, S);
  PSTORED(0, sp, 4);
  uint32_t t = PD(1);
  PD(1) = PS(1);
  PS(1) = t;
  SKIP(2);
}

X_LeaPostopJmp: { LEA_POSTOP(); JUMP(2, 0, PW(2)); }
X_MulAddMul:
  PD(0) *= PS(0);
  PD(1) += PS(1);
  PD(2) *= PS(2);
  SKIP(3);
X_MulImmAddLoadL: {
  PD(0) *= PS(0);
  // Then movl rA, $imm; add rA, rB; movl rC, (rA) with A != B (checked when fused).
  uint32_t a = PW(1) + PS(2);
  PD(1) = a;
  PCHECK(3, a, 4);
  PD(3) = Rd32(base + a);
  SKIP(4);
}
  // clang-format on

done:
  CopyRegisters(ctx->r, r);
  ctx->ip = ip;
  ctx->eq = eq;
  ctx->lt = lt;
  ctx->below = below;
  return 1;

invalid_instruction:
  error = kErrInvalidOpcode;
  goto fail;
bad_address:
  error = kErrBadAddress;
fail:
  CopyRegisters(ctx->r, r);
  ctx->ip = ip;
  ctx->eq = eq;
  ctx->lt = lt;
  ctx->below = below;
  ScriptRuntimeError(ctx, error);
  return 1;

#undef STACK_OK
#undef D
#undef S
#undef W
#undef CHECK
#undef FAIL
#undef NEXT
#undef STORED
#undef PD
#undef PS
#undef PW
#undef PCHECK
#undef PSTORED
#undef SKIP
#undef PLOAD_LOCAL
#undef IMM_LOC_SUB
#undef LEA_POSTOP
#undef JCC
#undef JCC_ON
#undef JUMP
#undef OTHER_TARGET
#undef SX8
#undef SX16
#undef SET_FLAGS
}

}  // namespace

void SetScriptRunClock(ScriptRunClock clock) { g_run_clock.store(clock ? clock : MonotonicMicros); }

int RunScriptSlice(ScriptContext* ctx) { return RunScriptSlices(ctx, 1); }

int RunScriptSlices(ScriptContext* ctx, int slices) {
  if (!ctx) return 1;
  BeginScriptRun();
  RunSlice<true>(ctx, slices > 1 ? static_cast<uint32_t>(slices) : 1);
  EndScriptRun();
  return 1;
}

int RunTimedScriptSlices(ScriptContext* ctx, int slices) {
  if (!ctx) return 1;
  BeginScriptRun();
  RunSlice<true>(ctx, slices > 1 ? static_cast<uint32_t>(slices) : 1, true);
  EndScriptRun();
  return 1;
}

int RunScriptSliceUnchecked(ScriptContext* ctx) {
  if (!ctx) return 1;
  BeginScriptRun();
  RunSlice<false>(ctx, 1);
  EndScriptRun();
  return 1;
}

bool DecodeRegisterPair(ScriptContext* ctx, uint32_t** source, uint32_t** destination) {
  uint8_t rb;
  if (!ctx || !VmLoad8(ctx->ip, &rb) || (rb & 0x88)) return false;
  ctx->ip++;
  if (source) *source = &ctx->r[rb >> 4];
  if (destination) *destination = &ctx->r[rb & 7];
  return true;
}
