// Machine code for decoded blocks on x86-64 (see native_code.h).
//
// Register use inside a translated run:
//   r8d..r15d  the script registers r0..r7 (always written as 32-bit values, so the upper halves
//              stay zero and a register can index the arena directly),
//   rbx        the arena base,  rbp  the NativeFrame,  rsi  the code line map,
//   edi        the instructions left in the slice (NativeFrame::count, written back where the
//              code leaves or calls a builtin; a loop that keeps a local in rdi leaves it there),
//   rax, rcx, rdx, xmm0, xmm1  scratch (a loop may keep locals in rsi and rdi; see PlanGprs).
// A builtin is called in place (System V: r8..r11, rsi and rdi are the callee's to clobber, so
// r1..r3, the line map and the count are reloaded after it; the stack is kept 16-byte aligned).
// A run keeps the flags in the frame, as the interpreter reads them after it (an fsub's wait in
// xmm0 and xmm1 until something reads them or the code leaves).
// A block goes on into the functions it calls, and a return it meets of such a call goes on in
// the block after the call when the stack holds the call's address. When the code leaves the
// block for another one while such calls are open, it makes a host call for each, so that the
// returns it meets later go back with the processor's own return prediction: it pushes the
// stack slot of the call's script return address and calls past a pad of its own. A return
// whose r7 is the slot on top of the host stack returns there (the call's checks put the slot
// in the stack), and the pad goes on at the call's return address like any jump to a fixed
// place when the slot still holds it: where the call returns inside the block, in a translation
// of the rest of the block from there (made with the block), which makes the returns of the
// calls around it itself, so only the innermost call gets a host frame then (see WritePad).
// Any other return goes on through one of two direct ways,
// each set to the place its link last reached, or through the links. Leaving resets the host
// stack, so the host frames are a cache that may be dropped at any time. A host call checks no
// floor: a frame is a call the run counts, and the run is held to as many instructions as the
// thread's stack has room for frames (kHostFrameBytes, native_code.h).
#include "script/vm/native_code.h"

#include "script/vm/code_cache.h"

#include <cstddef>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "platform/exec_memory.h"
#include "script/vm/context.h"
#include "script/vm/opcodes.h"
#include "script/vm/vm_state.h"

namespace {

thread_local bool t_native_disabled = false;
thread_local bool t_range_checks_off = false;

}  // namespace

void SetThreadNativeCodeEnabled(bool enabled) {
  if (t_native_disabled == !enabled) return;
  t_native_disabled = !enabled;
  // Blocks translated before must not run either way: decode everything again.
  if (BlockCache* cache = ThreadBlockCache()) cache->Clear();
}

void SetThreadNativeRangeChecksForBenchmark(bool on) {
  if (t_range_checks_off == !on) return;
  t_range_checks_off = !on;
  if (BlockCache* cache = ThreadBlockCache()) cache->Clear();
}

#if defined(__x86_64__)

bool NativeCodeEnabled() { return !t_native_disabled; }

namespace {

constexpr size_t kBufferBytes = size_t{4} << 20;

enum Reg : int { RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7 };
constexpr int kNoIndex = -1;

inline int H(int vm_reg) { return 8 + vm_reg; }

constexpr int kOffEq = offsetof(NativeFrame, eq);
constexpr int kOffLt = offsetof(NativeFrame, lt);
constexpr int kOffBelow = offsetof(NativeFrame, below);
constexpr int kOffStack = offsetof(NativeFrame, stack);
constexpr int kOffStackSize = offsetof(NativeFrame, stack_size);
constexpr int kOffStackSize64 = offsetof(NativeFrame, stack_size64);
constexpr int kOffRoom = offsetof(NativeFrame, room);
constexpr int kOffBase = offsetof(NativeFrame, base);
constexpr int kOffLines = offsetof(NativeFrame, lines);

struct Mem {
  int base;
  int index;  // kNoIndex: none
  int32_t disp;
};

// Writes code into [out, end). A write that would pass end marks the emitter failed and goes
// into a scratch area of its own from then on (the caller throws the code away): no byte past
// end is ever written, and every place handed out (for patches) is one that was written.
class Emitter {
 public:
  Emitter(uint8_t* out, uint8_t* end) : p_(out), start_(out), end_(end) {}
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;
  // Bytes written (meaningful only while not failed).
  size_t Size() const { return static_cast<size_t>(p_ - start_); }
  uint8_t* At() const { return p_; }
  bool Failed() const { return failed_; }

  void Byte(int b) {
    uint8_t* p = Room(1);
    *p = static_cast<uint8_t>(b);
    p_ = p + 1;
  }
  void Dword(uint32_t v) {
    uint8_t* p = Room(4);
    std::memcpy(p, &v, 4);
    p_ = p + 4;
  }

  // REX prefix for reg (ModRM.reg), index (SIB.index) and base (ModRM.rm / SIB.base).
  void Rex(bool w, int reg, int index, int base, bool force = false) {
    uint8_t* p = Room(1);
    PutRex(p, w, reg, index, base, force);
    p_ = p;
  }

  // op reg, [mem] or op [mem], reg (the caller picks the opcode).
  [[gnu::always_inline]] void OpMem(std::initializer_list<int> prefix, bool w, std::initializer_list<int> opcode,
                                    int reg, const Mem& m, bool byte_reg = false) {
    uint8_t* p = Room(kMaxInstruction);
    for (int b : prefix) *p++ = static_cast<uint8_t>(b);
    PutRex(p, w, reg, m.index, m.base, byte_reg && reg >= 4 && reg < 8);
    for (int b : opcode) *p++ = static_cast<uint8_t>(b);
    PutModrmMem(p, reg, m);
    p_ = p;
  }
  [[gnu::always_inline]] void OpReg(std::initializer_list<int> prefix, bool w, std::initializer_list<int> opcode,
                                    int reg, int rm) {
    uint8_t* p = Room(kMaxInstruction);
    for (int b : prefix) *p++ = static_cast<uint8_t>(b);
    PutRex(p, w, reg, kNoIndex, rm, false);
    for (int b : opcode) *p++ = static_cast<uint8_t>(b);
    *p++ = static_cast<uint8_t>(0xC0 | ((reg & 7) << 3) | (rm & 7));
    p_ = p;
  }

  void MovRR(int dst, int src) { OpReg({}, false, {0x89}, src, dst); }
  void MovRR64(int dst, int src) { OpReg({}, true, {0x89}, src, dst); }
  void MovImm(int dst, uint32_t v) {
    Rex(false, 0, kNoIndex, dst);
    Byte(0xB8 + (dst & 7));
    Dword(v);
  }
  void Load32(int dst, const Mem& m) { OpMem({}, false, {0x8B}, dst, m); }
  void Load64(int dst, const Mem& m) { OpMem({}, true, {0x8B}, dst, m); }
  void Store64(const Mem& m, int src) { OpMem({}, true, {0x89}, src, m); }
  void LoadU8(int dst, const Mem& m) { OpMem({}, false, {0x0F, 0xB6}, dst, m); }
  void LoadS8(int dst, const Mem& m) { OpMem({}, false, {0x0F, 0xBE}, dst, m); }
  void LoadU16(int dst, const Mem& m) { OpMem({}, false, {0x0F, 0xB7}, dst, m); }
  void LoadS16(int dst, const Mem& m) { OpMem({}, false, {0x0F, 0xBF}, dst, m); }
  void Store32(const Mem& m, int src) { OpMem({}, false, {0x89}, src, m); }
  void Store16(const Mem& m, int src) { OpMem({0x66}, false, {0x89}, src, m); }
  void Store8(const Mem& m, int src) { OpMem({}, false, {0x88}, src, m, true); }
  void StoreImm32(const Mem& m, uint32_t v) {
    OpMem({}, false, {0xC7}, 0, m);
    Dword(v);
  }
  void StoreImm8(const Mem& m, int v) {
    OpMem({}, false, {0xC6}, 0, m);
    Byte(v);
  }
  // 32-bit lea: the address arithmetic wraps like the script's.
  void Lea32(int dst, const Mem& m) { OpMem({}, false, {0x8D}, dst, m); }
  // lea dst, [index << shift + disp]: no base register.
  void LeaIndex(int dst, int index, int shift, int32_t disp) {
    Rex(false, dst, index, 0);
    Byte(0x8D);
    Byte(((dst & 7) << 3) | 4);
    Byte((shift << 6) | ((index & 7) << 3) | 5);
    Dword(static_cast<uint32_t>(disp));
  }

  // ALU group: add 0, or 1, and 4, sub 5, xor 6, cmp 7.
  void Alu(int group, int dst, int src) { OpReg({}, false, {0x01 + 8 * group}, src, dst); }
  void AluImm(int group, int dst, uint32_t v, bool w = false) {
    OpReg({}, w, {0x81}, group, dst);
    Dword(v);
  }
  void AluMem(int group, int dst, const Mem& m, bool w = false) { OpMem({}, w, {0x03 + 8 * group}, dst, m); }
  void Imul(int dst, int src) { OpReg({}, false, {0x0F, 0xAF}, dst, src); }
  void ImulImm(int dst, int src, uint32_t v) {
    OpReg({}, false, {0x69}, dst, src);
    Dword(v);
  }
  void Unary(int digit, int reg) { OpReg({}, false, {0xF7}, digit, reg); }    // not 2, neg 3, idiv 7
  void ShiftCl(int digit, int reg) { OpReg({}, false, {0xD3}, digit, reg); }  // shl 4, shr 5, sar 7
  void ShrImm(int reg, int n) {
    OpReg({}, false, {0xC1}, 5, reg);
    Byte(n);
  }
  void Test(int a, int b) { OpReg({}, false, {0x85}, b, a); }
  void Alu64(int group, int dst, int src) { OpReg({}, true, {0x01 + 8 * group}, src, dst); }
  void ShlImm(int reg, int n) {
    OpReg({}, false, {0xC1}, 4, reg);
    Byte(n);
  }
  void ShlImm64(int reg, int n) {
    OpReg({}, true, {0xC1}, 4, reg);
    Byte(n);
  }
  void Bt(int reg, int bit) { OpReg({}, false, {0x0F, 0xA3}, bit, reg); }
  void CmpByteReg(const Mem& m, int reg) { OpMem({}, false, {0x38}, reg, m, true); }
  void CmpByteImm(const Mem& m, int v) {
    OpMem({}, false, {0x80}, 7, m);
    Byte(v);
  }
  void SubMemImm(const Mem& m, uint32_t v) {
    OpMem({}, false, {0x81}, 5, m);
    Dword(v);
  }
  void AddMemImm(const Mem& m, uint32_t v) {
    OpMem({}, false, {0x81}, 0, m);
    Dword(v);
  }
  void CmpMemImm(const Mem& m, uint32_t v) {
    OpMem({}, false, {0x81}, 7, m);
    Dword(v);
  }
  void StoreSub(const Mem& m, int reg) { OpMem({}, false, {0x29}, reg, m); }
  void JmpReg(int reg) { OpReg({}, false, {0xFF}, 4, reg); }
  void CallReg(int reg) { OpReg({}, false, {0xFF}, 2, reg); }
  void Lea64(int dst, const Mem& m) { OpMem({}, true, {0x8D}, dst, m); }
  // lea dst, [rip + to]: the address of a place in the code itself.
  void LeaRip(int dst, const uint8_t* to) {
    Rex(true, dst, kNoIndex, 0);
    Byte(0x8D);
    Byte(((dst & 7) << 3) | 5);
    Dword(static_cast<uint32_t>(static_cast<int32_t>(to - (p_ + 4))));
  }
  void Xchg(int a, int b) { OpReg({}, false, {0x87}, a, b); }
  void Cdq() { Byte(0x99); }
  void Cmov(int cc, int dst, int src) { OpReg({}, false, {0x0F, 0x40 + cc}, dst, src); }
  void SetccMem(int cc, const Mem& m) { OpMem({}, false, {0x0F, 0x90 + cc}, 0, m); }
  void SetccReg(int cc, int reg) { OpReg({}, false, {0x0F, 0x90 + cc}, 0, reg); }  // reg 0..3 only
  void MovdToXmm(int xmm, int gpr) { OpReg({0x66}, false, {0x0F, 0x6E}, xmm, gpr); }
  void MovdLoad(int xmm, const Mem& m) { OpMem({0x66}, false, {0x0F, 0x6E}, xmm, m); }
  void MovdStore(const Mem& m, int xmm) { OpMem({0x66}, false, {0x0F, 0x7E}, xmm, m); }
  void Movaps(int dst, int src) { OpReg({}, false, {0x0F, 0x28}, dst, src); }
  void MovdFromXmm(int gpr, int xmm) { OpReg({0x66}, false, {0x0F, 0x7E}, xmm, gpr); }
  void Sse(int op, int dst, int src) { OpReg({0xF3}, false, {0x0F, op}, dst, src); }
  void Ucomiss(int a, int b) { OpReg({}, false, {0x0F, 0x2E}, a, b); }
  void Push(int reg) {
    Rex(false, 0, kNoIndex, reg);
    Byte(0x50 + (reg & 7));
  }
  void Pop(int reg) {
    Rex(false, 0, kNoIndex, reg);
    Byte(0x58 + (reg & 7));
  }
  void Ret() { Byte(0xC3); }
  // ret and drop n more bytes of the host stack
  void RetPop(int n) {
    Byte(0xC2);
    Byte(n & 0xFF);
    Byte(n >> 8);
  }
  // Conditional jump with a 32-bit displacement patched later; returns the place to patch.
  uint8_t* Jcc(int cc) {
    uint8_t* p = Room(6);
    p[0] = 0x0F;
    p[1] = static_cast<uint8_t>(0x80 + cc);
    std::memset(p + 2, 0, 4);
    p_ = p + 6;
    return p + 2;
  }
  uint8_t* Jmp() {
    uint8_t* p = Room(5);
    p[0] = 0xE9;
    std::memset(p + 1, 0, 4);
    p_ = p + 5;
    return p + 1;
  }
  static void Patch(uint8_t* at, const uint8_t* target) {
    int32_t rel = static_cast<int32_t>(target - (at + 4));
    std::memcpy(at, &rel, 4);
  }

 private:
  // Goes on in the scratch area, past a margin that the places handed out a few bytes back
  // (`At() - 8`) still fall in, and wider than 64 bytes, so that padding to a line ends.
  [[gnu::noinline, gnu::cold]] void Overflow() {
    failed_ = true;
    p_ = sink_ + kSinkMargin;
    end_ = sink_ + sizeof sink_;
  }
  static constexpr size_t kSinkMargin = 64;
  // The longest instruction, written after one check of its room.
  static constexpr ptrdiff_t kMaxInstruction = 16;
  // Where the next n bytes (up to kMaxInstruction) go.
  uint8_t* Room(ptrdiff_t n) {
    if (__builtin_expect(end_ - p_ < n, 0)) Overflow();
    return p_;
  }
  static void PutRex(uint8_t*& p, bool w, int reg, int index, int base, bool force) {
    int rex = 0x40 | (w ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((index >= 0 && (index & 8)) ? 2 : 0) | ((base & 8) ? 1 : 0);
    if (rex != 0x40 || force) *p++ = static_cast<uint8_t>(rex);
  }
  static void PutModrmMem(uint8_t*& p, int reg, const Mem& m) {
    int mod = m.disp == 0 && (m.base & 7) != RBP ? 0 : (m.disp >= -128 && m.disp <= 127 ? 1 : 2);
    if (m.index != kNoIndex || (m.base & 7) == RSP) {
      *p++ = static_cast<uint8_t>((mod << 6) | ((reg & 7) << 3) | 4);
      int index = m.index == kNoIndex ? RSP : m.index;  // 100: no index
      *p++ = static_cast<uint8_t>(((index & 7) << 3) | (m.base & 7));
    } else {
      *p++ = static_cast<uint8_t>((mod << 6) | ((reg & 7) << 3) | (m.base & 7));
    }
    if (mod == 1) *p++ = static_cast<uint8_t>(m.disp & 0xFF);
    if (mod == 2) {
      const uint32_t disp = static_cast<uint32_t>(m.disp);
      std::memcpy(p, &disp, 4);
      p += 4;
    }
  }

  uint8_t* p_;
  uint8_t* start_;
  uint8_t* end_;
  bool failed_ = false;
  alignas(64) uint8_t sink_[kSinkMargin + 192];
};

// Condition codes.
constexpr int kCcB = 2, kCcAE = 3, kCcE = 4, kCcNE = 5, kCcBE = 6, kCcA = 7, kCcNP = 0xB, kCcL = 0xC, kCcLE = 0xE,
              kCcG = 0xF, kCcS = 8;

Mem Frame(int off) { return Mem{RBP, kNoIndex, off}; }
Mem Arena(int index_reg, int32_t disp = 0) { return Mem{RBX, index_reg, disp}; }

bool Supported(const FastOp& o) {
  if (o.kind == kFastCallOn || o.kind == kFastJccOn || o.kind == kFastRetOn) return true;
  if (o.kind == kFastBuiltin) {
    const TrapTraits* traits = TrapTraitsOf(o.w & 0xFFFF);
    return traits && (traits->direct || traits->shared);
  }
  return o.op < kVmOpcodeCount && !VmEndsStraightRun(o.op) && o.op != kOpFmod;
}

constexpr int kOffCount = offsetof(NativeFrame, count);
// The slice count lives in a register while the code runs: every block boundary tests it.
constexpr int kCountReg = RDI;
constexpr int kOffSerial = offsetof(NativeFrame, serial);
constexpr int kOffSeenEpoch = offsetof(NativeFrame, seen_epoch);
constexpr int kOffEndOp = offsetof(NativeFrame, end_op);
constexpr int kOffCountedOps = offsetof(NativeFrame, counted_ops);
constexpr int kOffRoomLess = offsetof(NativeFrame, room_less);
constexpr int kOffArgs = offsetof(NativeFrame, args);
constexpr int kOffSlicesLeft = offsetof(NativeFrame, slices_left);
constexpr int kOffReleased = offsetof(NativeFrame, released);
constexpr int kOffHostTop = offsetof(NativeFrame, host_top);
constexpr int kOffFlagsA = offsetof(NativeFrame, flags_a);
constexpr int kOffFlagsB = offsetof(NativeFrame, flags_b);
constexpr int kOffStackLow = offsetof(NativeFrame, stretch.low);
constexpr int kOffStackRoom = offsetof(NativeFrame, stretch.room);
constexpr int kOffStackHigh = offsetof(NativeFrame, stretch.high);
// What a direct way between blocks reads as its block's check serial before it is set: no
// serial of a cache (they start at 1).
const uint32_t kNeverChecked = 0;
// The return address that ends the context.
constexpr uint32_t kEndMark = 0xFFFFFFFFu;
// The pool's ops are found by shifting their index.
constexpr int kFastOpShift = 5;
static_assert(sizeof(FastOp) == size_t{1} << kFastOpShift);
static_assert(sizeof(NativeFrame::args) == kMaxDirectTrapWords * 4);

// What the code hands the interpreter to return once more: a return whose host frame's slot
// held the end mark (the interpreter ends the context; the op's links are never used).
FastOp g_plain_return{kOpRet, kOpRet, 0, 0, 0, 0, 1, 0, 0, 0, {-1, -1, -1, -1}};

// mov rax, [p]
void LoadAbs64(Emitter& e, const void* p) {
  e.Byte(0x48);
  e.Byte(0xA1);
  uint64_t v = reinterpret_cast<uint64_t>(p);
  e.Dword(static_cast<uint32_t>(v));
  e.Dword(static_cast<uint32_t>(v >> 32));
}

// mov eax, [p]
void LoadAbs32(Emitter& e, const void* p) {
  e.Byte(0xA1);
  uint64_t v = reinterpret_cast<uint64_t>(p);
  e.Dword(static_cast<uint32_t>(v));
  e.Dword(static_cast<uint32_t>(v >> 32));
}

void MovImm64(Emitter& e, int dst, const void* p) {
  e.Rex(true, 0, kNoIndex, dst);
  e.Byte(0xB8 + (dst & 7));
  uint64_t v = reinterpret_cast<uint64_t>(p);
  e.Dword(static_cast<uint32_t>(v));
  e.Dword(static_cast<uint32_t>(v >> 32));
}

// Leaves the machine code: the interpreter goes on with the op in rax.
void JumpTo(Emitter& e, const uint8_t* target) { Emitter::Patch(e.Jmp(), target); }

// Closing ops the code takes itself (see Translator::Close).
bool Chainable(const FastOp& o) {
  if (o.kind == kFastEnd) return true;
  bool closing = o.op == kOpJmp || VmIsConditionalJump(o.op) || o.op == kOpCall || o.op == kOpRet;
  return closing && o.kind == o.op;
}

// What an opcode writes, for Translator::WrittenRegs: the registers it always writes (low byte), and
// whether it writes its register D (kWritesD) and S (kWritesS). Looked up several times per
// op of every block translated: one table.
constexpr uint16_t kWritesD = 0x100, kWritesS = 0x200;
constexpr uint16_t OpWrites(int op) {
  switch (op) {
    case kOpEnter:
    case kOpLeave: return 0xFEu;
    case kOpPush:
    case kOpPushImm: return 1u << 7;
    case kOpPop: return (1u << 7) | kWritesD;
    case kOpXchg: return kWritesD | kWritesS;
    case kOpStoreSymB:
    case kOpStoreSymW:
    case kOpStoreSymL:
    case kOpStoreLocB:
    case kOpStoreLocW:
    case kOpStoreLocL:
    case kOpStoreIndB:
    case kOpStoreIndW:
    case kOpStoreIndL:
    case kOpCmp:
    case kOpCmpImm:
    case kOpZeroSymB:
    case kOpZeroSymW:
    case kOpZeroSymL:
    case kOpZeroLocB:
    case kOpZeroLocW:
    case kOpZeroLocL:
    case kOpNop:
    case kOpTrap: return 0;
    default: return op < kVmOpcodeCount && VmHasRegisterByte(kVmOpTable[op].layout) ? kWritesD : 0;
  }
}
constexpr std::array<uint16_t, 256> kOpWrites = [] {
  std::array<uint16_t, 256> table{};
  for (int op = 0; op < 256; op++) table[op] = OpWrites(op);
  return table;
}();

class Translator {
 public:
  Translator(const NativeBuffer* buf, uint8_t* out, uint8_t* end, uint32_t top, const CodeBlock* blocks,
             const FastOp* pool, bool counted)
      : e_(out, end),
        exit_(buf->exit),
        prove_stack_(buf->prove_stack),
        code_base_(buf->code),
        top_(top),
        blocks_(blocks),
        pool_(pool),
        counted_(counted) {
    SwapScratch();
  }
  ~Translator() { SwapScratch(); }
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // Writes the code; returns its body, or null once the code has passed its room.
  const void* Run(FastOp* ops, uint32_t n, uint32_t block_count) {
    ops_ = ops;
    n_ = n;
    block_count_ = block_count;
    PlanLocals(ops, n);
    if (!counted_) {
      // The ops the pads hand back live in lines of their own before the code: the interpreter
      // writes their links, and a write into a line of code costs.
      uint32_t calls = 0;
      for (uint32_t j = 0; j < n; j++) calls += ops[j].kind == kFastCallOn;
      PlanOpenCalls(ops, n);
      if (calls) {
        while (reinterpret_cast<uintptr_t>(e_.At()) & 63) e_.Byte(0xCC);
        return_ops_ = reinterpret_cast<FastOp*>(e_.At());
        for (uint32_t i = 0; i < calls * sizeof(FastOp); i++) e_.Byte(0);
        while (reinterpret_cast<uintptr_t>(e_.At()) & 63) e_.Byte(0xCC);
        // (The ops are written in place later: only while they lie in the room.)
        if (e_.Failed()) return nullptr;
      }
    }
    if (!counted_) {
      // The word before the body: where the block's way in past its first ops is described
      // (AfterStart; null: none).
      while ((reinterpret_cast<uintptr_t>(e_.At()) + 8) & 63) e_.Byte(0xCC);
      after_word_ = e_.At();
      for (int i = 0; i < 8; i++) e_.Byte(0);
    }
    uint8_t* body = e_.At();
    body_ = body;
    if (counted_) {
      // Tells the interpreter which block a stop inside this run belongs to.
      MovImm64(e_, RAX, ops);
      e_.Store64(Frame(kOffCountedOps), RAX);
    }
    loop_entry_ = body;
    if (hoist_at_ != UINT32_MAX && !counted_) {
      bool r6_kept = true;
      for (uint32_t j = 0; j < n; j++) r6_kept &= !(WrittenRegs(ops[j]) & (1u << 6));
      if (r6_kept) {
        // r6 holds its value through the whole block: the locals are checked once before a loop
        // back to the block's start, which goes on after the check (a failure stops before op 0).
        at_ = 0;
        if (LoopsToItself(ops, n)) PlanCache(ops, n);
        Borrow();
        HoistLocalChecks();
        hoist_at_ = UINT32_MAX;
        ReloadCached();
        loop_entry_ = e_.At();
      }
    }
    PlanStackRuns(ops, n);
    PlanFrames(ops, n);
    std::vector<uint8_t*>& ends = ends_;
    // What a counted run's end before op j writes back: an op may still change stale_at_[j]
    // for its own stops, which come after its code has written registers back.
    std::vector<unsigned>& end_stale = end_stale_;
    end_stale.assign(n + 1, 0);
    stale_at_.assign(n + 1, 0);
    src_cache_.assign(n + 1, -1);
    pending_at_.assign(n + 1, 0);
    int_flags_at_.assign(n + 1, IntFlags{});
    known_at_.assign(n + 1, KnownConsts{});
    op_entry_.assign(n + 1, nullptr);
    for (uint32_t j = 0; j < n; j++) {
      if (e_.Failed()) return nullptr;  // out of room: nothing more is worth making
      at_ = j;
      KeepIntFlags(ops[j]);
      // A conditional jump right after its compare reads the processor's flags (see SideExit).
      const bool jcc_live = flags_live_ && !counted_ && j != hoist_at_;
      const bool jcc_float_live = float_flags_live_ && !counted_ && j != hoist_at_;
      // (An fsub's flags stay pending past a way out that writes them itself.)
      const bool jcc_takes = (jcc_live && int_flags_.on) || (jcc_float_live && flags_pending_);
      if (ReadsFlags(ops[j]) && !(ops[j].kind == kFastJccOn && jcc_takes)) SettleFlags();
      stale_at_[j] = stale_;
      pending_at_[j] = flags_pending_;
      int_flags_at_[j] = int_flags_;
      known_at_[j] = known_;
      op_entry_[j] = e_.At();
      if (counted_ && j > 0) {
        // A counted run ends before op j when it may run j ops.
        end_stale[j] = stale_;
        e_.AluImm(7, kCountReg, j);
        ends.push_back(e_.Jcc(kCcE));
      }
      // A counted run's test of the count changes the processor's flags.
      jcc_flags_live_ = jcc_live;
      if (at_ > fold_last_) FlushR7();
      jcc_float_flags_live_ = jcc_float_live;
      flags_live_ = float_flags_live_ = false;
      if (j == hoist_at_) HoistLocalChecks();
      if (stack_run_[j]) HoistStackChecks(stack_run_[j]);
      // (A local's address before r6 changes.)
      const unsigned write_known =
          (ReadRegs(ops[j]) & ~TakesKnown(j)) | (WrittenRegs(ops[j]) & (1u << 6) ? known_.local : 0) | ScaledOn(j);
      touched_ |= (write_known & known_.mask) | (ReadRegs(ops[j]) & stale_);
      WriteKnown(write_known);
      known_set_ = 0;
      xchg_wrote_ = 0xFF;
      if (j < folded_until_) {
        // (made with the first op of its sequence)
      } else if (SwapAddSwap(j)) {
        // xchg x, y; add x, y; xchg x, y leaves x as it was and y = x + y.
        const int x = ops[j].d, y = ops[j].s;
        WriteKnown((1u << x) | (1u << y));
        MaterializeFor(ops[j]);
        e_.Alu(0, H(y), H(x));
        Wrote((1u << x) | (1u << y));
        folded_until_ = j + 3;
      } else if (!cache_of_.empty() && cache_of_[j] >= 0) {
        CachedOp(ops[j], cache_of_[j]);
      } else if (FloatOp(ops[j]) || SameAs(ops[j])) {
        Op(ops[j]);
      } else {
        MaterializeFor(ops[j]);
        Op(ops[j]);
        Wrote(WrittenRegs(ops[j]));
        if (float_loaded_) FloatResult(ops[j].d);
        float_loaded_ = false;
      }
      TrackSlot(ops[j]);
      // (A leave that finds registers as their frame saved them keeps those known too: the enter
      // saved them as the constants they are.)
      known_.mask &= ~(ChangedRegs(ops[j]) & ~known_set_ & ~static_cast<unsigned>(leave_kept_[j]));
      FollowSavedAreas(ops[j]);
      if (ops[j].kind == kOpEnter) std::copy(value_of_, value_of_ + 7, enter_values_[j].begin());
      SameValues(ops[j]);
      // (r1..r6 come back as the enter saved them: from words nothing wrote since, or kept.)
      if (leave_enter_[j] >= 0)
        std::copy(enter_values_[static_cast<uint32_t>(leave_enter_[j])].begin() + 1,
                  enter_values_[static_cast<uint32_t>(leave_enter_[j])].end(), value_of_ + 1);
      flags_live_ = IntCompare(ops[j]);
      if (flags_live_) {
        flags_pending_ = false;
        NoteCompare(ops[j]);
      } else if (ops[j].op == kOpXchg) {
        RenameIntFlags(ops[j].d, ops[j].s);
      }
      float_flags_live_ = ops[j].kind == kOpFsub && FloatJccNext();
    }
    at_ = n;
    if (!(flags_pending_ && PendingFlagsLoopBack(ops, n)) && !(int_flags_.on && IntFlagsLoopBack())) SettleFlags();
    pending_at_[n] = flags_pending_;
    int_flags_at_[n] = int_flags_;
    Materialize(0xFF);
    WriteKnown(0xFF);
    stale_at_[n] = 0;
    if (counted_) {
      End(n);
    } else {
      Close(ops[n]);
    }
    for (uint32_t j = 1; j <= ends.size(); j++) {
      Emitter::Patch(ends[j - 1], e_.At());
      MaterializeStub(end_stale[j]);
      if (pending_at_[j]) WriteFloatFlags();
      End(j);
    }
    WriteStackProofs();
    // (The leave's move of r7, before the stop of a return that made it.)
    for (const LateR7Stop& l : late_r7_stops_) {
      Emitter::Patch(l.at, e_.At());
      e_.Lea32(H(7), Mem{H(7), kNoIndex, l.disp});
      fixups_.push_back(Fixup{e_.Jmp(), l.op});
    }
    // Stops before op j: one stub per op that has checks.
    std::vector<uint8_t*>& stub = stubs_;
    stub.assign(n + 1, nullptr);
    for (const Fixup& f : fixups_) {
      uint8_t*& to = stub[f.op];
      if (!to) {
        to = e_.At();
        MaterializeStub(stale_at_[f.op]);
        WriteKnownStub(known_at_[f.op]);
        if (pending_at_[f.op]) WriteFloatFlags();
        if (int_flags_at_[f.op].on) WriteIntFlags(int_flags_at_[f.op]);
        Leave(f.op);
      }
      Emitter::Patch(f.at, to);
    }
    if (after_start_.ops) {
      while (reinterpret_cast<uintptr_t>(e_.At()) & 7) e_.Byte(0xCC);
      const uint8_t* data = e_.At();
      const auto* bytes = reinterpret_cast<const uint8_t*>(&after_start_);
      for (size_t i = 0; i < sizeof after_start_; i++) e_.Byte(bytes[i]);
      // (The word before the body is written in place: only while it lies in the room.)
      if (e_.Failed()) return nullptr;
      std::memcpy(after_word_, &data, sizeof data);
    }
    return body;
  }

  size_t Size() const { return e_.Size(); }
  bool Failed() const { return e_.Failed(); }

  // A pad's jump into the code of the rest of the block from op `join` on, set once it is made.
  struct Resume {
    uint8_t* jump;
    uint32_t join;
  };
  // The run starts at op `base` of a block of `count` instructions; pads may resume at the ops
  // `joins` marks (null: none).
  void SetPlace(uint32_t base, uint32_t count, const std::vector<uint8_t>* joins) {
    op_base_ = base;
    whole_count_ = count;
    joins_ = joins;
  }
  const std::vector<Resume>& Resumes() const { return resumes_; }

 private:
  struct Fixup {
    uint8_t* at;
    uint32_t op;
  };
  // A call's host frame: its pad, and the op the pad hands back when it cannot go on (an end at
  // the return address, whose link is the pad's).
  struct HostReturn {
    const uint8_t* pad;
    FastOp* op;
  };

  // The count is used up before op j: hand back the end op with op j's ip.
  void End(uint32_t j) {
    e_.MovImm(kCountReg, 0);
    EndAt(ops_[j].ip);
  }
  // A counted run hands back the end op: the interpreter goes on at ip with the count left.
  void EndAt(uint32_t ip) {
    e_.Load64(RAX, Frame(kOffEndOp));
    e_.StoreImm32(Mem{RAX, kNoIndex, static_cast<int32_t>(offsetof(FastOp, ip))}, ip);
    JumpTo(e_, exit_);
  }
  void Leave(uint32_t j) {
    Unborrow();
    MovImm64(e_, RAX, ops_ + j);
    JumpTo(e_, exit_);
  }
  // Floats stay in SSE registers between float ops: script register i has a copy in xmm(2 + i)
  // when bit i of valid_ is set, and when bit i of stale_ is set only that copy is current.
  // Whatever leaves the code (a stop, the block's end, a builtin call) first writes the stale
  // registers back, so the interpreter and the next block see every register as it is.
  static int X(int vm_reg) { return 2 + vm_reg; }
  static bool FloatOp(const FastOp& o) {
    if (o.kind == kFastCallOn || o.kind == kFastBuiltin) return false;
    return o.op == kOpFadd || o.op == kOpFmul || o.op == kOpFdiv || o.op == kOpFsub || o.op == kOpItof ||
           o.op == kOpFtoi;
  }
  // A builtin whose function the code computes itself (it keeps r0's registers up to date).
  static TrapSameAs SameAs(const FastOp& o) {
    if (o.kind != kFastBuiltin) return kTrapCallsHandler;
    const TrapTraits* traits = TrapTraitsOf(o.w & 0xFFFF);
    return traits && traits->direct && traits->argc == 1 ? static_cast<TrapSameAs>(traits->same_as) : kTrapCallsHandler;
  }
  void Materialize(unsigned regs) {
    for (int i = 0; i < 8; i++)
      if (regs & stale_ & (1u << i)) e_.MovdFromXmm(H(i), X(i));
    stale_ &= ~regs;
  }
  // The same for a stub that leaves before an op: the registers stale when the op began.
  void MaterializeStub(unsigned stale) {
    for (int i = 0; i < 8; i++)
      if (stale & (1u << i)) e_.MovdFromXmm(H(i), X(i));
  }
  // Known values wait outside their registers: a register set to a constant (movl rD, $w, and
  // what adds, multiplies and copies make of constants) or to a local's address (lea rD, w(r6))
  // is written only when an op reads it in a register, before r6 changes, or when the code
  // leaves; ops that can take the value itself (add, mul, cmp, sub, copies, the ops on a local
  // kept in a register) take it. r6 and r7 are always written, as the hoisted checks read them.
  // In a loop, an integer local kept in a general register g waits the same way when it is
  // loaded into a script register, and so do an array's address and an index made of it:
  // (g << shift) + value, written with one lea when read (before g changes at the latest).
  struct KnownConsts {
    unsigned mask = 0;
    unsigned local = 0;   // of those, the ones holding r6 + value
    unsigned scaled = 0;  // and the ones holding (gpr << shift) + value
    uint32_t value[8] = {};
    int8_t gpr[8] = {};
    uint8_t shift[8] = {};
  };
  bool Known(int vm_reg) const { return known_.mask & ~known_.local & ~known_.scaled & (1u << vm_reg); }
  unsigned PlainKnown() const { return known_.mask & ~known_.local & ~known_.scaled; }
  bool Scaled(int vm_reg) const { return known_.mask & known_.scaled & (1u << vm_reg); }
  void SetKnown(int vm_reg, uint32_t v, bool local = false) {
    known_.mask |= 1u << vm_reg;
    known_.local = (known_.local & ~(1u << vm_reg)) | (local ? 1u << vm_reg : 0);
    known_.scaled &= ~(1u << vm_reg);
    known_.value[vm_reg] = v;
    known_set_ |= 1u << vm_reg;
  }
  void SetScaled(int vm_reg, int gpr, int shift, uint32_t v) {
    SetKnown(vm_reg, v);
    known_.scaled |= 1u << vm_reg;
    known_.gpr[vm_reg] = static_cast<int8_t>(gpr);
    known_.shift[vm_reg] = static_cast<uint8_t>(shift);
  }
  // A known power of two that keeps a scaled value within lea's reach: its log, else -1.
  int ScaleBy(int scaled, int factor) const {
    const uint32_t v = known_.value[factor];
    if (!Scaled(scaled) || !Known(factor) || v == 0 || (v & (v - 1))) return -1;
    const int k = __builtin_ctz(v);
    return known_.shift[scaled] + k <= 3 ? k : -1;
  }
  // Op o folds a scaled value into another one (add of a constant, mul by a power of two).
  bool FoldsScaled(const FastOp& o) const {
    if (o.d == o.s) return false;
    if (o.op == kOpAdd) return (Scaled(o.d) && Known(o.s)) || (Known(o.d) && Scaled(o.s));
    return o.op == kOpMul && (ScaleBy(o.d, o.s) >= 0 || ScaleBy(o.s, o.d) >= 0);
  }
  // Op o (add or mul into a register that holds its value) reads its source, a local's plain copy
  // still waiting, from the local's register itself.
  bool SourceInGpr(const FastOp& o) const {
    if (o.op != kOpAdd && o.op != kOpMul) return false;
    const int s = o.s;
    return o.d != s && Scaled(s) && known_.shift[s] == 0 && known_.value[s] == 0 && !(known_.mask & (1u << o.d));
  }
  void WriteScaled(int dst, const KnownConsts& k, int i) {
    const int32_t v = static_cast<int32_t>(k.value[i]);
    if (k.shift[i] == 0) e_.Lea32(dst, Mem{k.gpr[i], kNoIndex, v});
    else e_.LeaIndex(dst, k.gpr[i], k.shift[i], v);
  }
  // The scaled values that stand on the general register op j is about to change.
  unsigned ScaledOn(uint32_t j) const {
    if (cache_of_.empty() || cache_of_[j] < 0 || cached_[cache_of_[j]].gpr < 0) return 0;
    const uint8_t op = ops_[j].op;
    if (op == kOpLoadLocL || op == kOpLoadIndL || op == kOpZeroLocL) return 0;
    unsigned regs = 0;
    for (int i = 0; i < 8; i++)
      if (Scaled(i) && known_.gpr[i] == cached_[cache_of_[j]].gpr) regs |= 1u << i;
    return regs;
  }
  void WriteKnown(unsigned regs) {
    KnownConsts k = known_;
    k.mask &= regs;
    WriteKnownStub(k);
    known_.mask &= ~regs;
  }
  void WriteKnownStub(const KnownConsts& k) {
    for (int i = 0; i < 8; i++) {
      if (!(k.mask & (1u << i))) continue;
      if (k.local & (1u << i)) e_.Lea32(H(i), Mem{H(6), kNoIndex, static_cast<int32_t>(k.value[i])});
      else if (k.scaled & (1u << i)) WriteScaled(H(i), k, i);
      else e_.MovImm(H(i), k.value[i]);
    }
  }
  // The operands op j takes as known values (the rest are written before it).
  unsigned TakesKnown(uint32_t j) const {
    const FastOp& o = ops_[j];
    if (o.kind == kFastCallOn || o.kind == kFastBuiltin || o.kind == kFastJccOn || o.kind == kFastRetOn) return 0;
    if (!cache_of_.empty() && cache_of_[j] >= 0) {
      // The address of a local kept in a register is not read.
      switch (o.op) {
        case kOpLoadIndL:
        case kOpPreop:
        case kOpPostop: return 1u << o.s;
        case kOpStoreIndL: return o.d != o.s ? 1u << o.d : 0;
        default: return 0;
      }
    }
    switch (o.op) {
      case kOpMovRR: return 1u << o.s;
      // (r6 and r7 are always written.)
      case kOpXchg: return o.d != o.s && o.d < 6 && o.s < 6 ? PlainKnown() & ((1u << o.d) | (1u << o.s)) : 0;
      case kOpEnter: return PlainKnown() & 0x3E;
      case kOpAdd:
      case kOpMul:
        if (FoldsScaled(o)) return (1u << o.d) | (1u << o.s);
        if (SourceInGpr(o)) return 1u << o.s;
        return ((1u << o.d) | (1u << o.s)) & ~known_.local & ~known_.scaled;
      case kOpCmp:
      case kOpSub: return o.d != o.s ? (1u << o.s) & ~known_.local & ~known_.scaled : 0;
      default: return 0;
    }
  }
  // dst = src * v (32 bits, wrapping like the script's mul).
  void MulImm(int dst, int src, uint32_t v) {
    if (v != 0 && (v & (v - 1)) == 0) {
      if (dst != src) e_.MovRR(dst, src);
      if (v > 1) e_.ShlImm(dst, __builtin_ctz(v));
    } else {
      e_.ImulImm(dst, src, v);
    }
  }
  void ToXmm(int vm_reg) {
    if (valid_ & (1u << vm_reg)) return;
    e_.MovdToXmm(X(vm_reg), H(vm_reg));
    valid_ |= 1u << vm_reg;
  }
  void Wrote(unsigned regs) {
    valid_ &= ~regs;
    stale_ &= ~regs;
  }
  void FloatResult(int vm_reg) {
    valid_ |= 1u << vm_reg;
    stale_ |= 1u << vm_reg;
  }
  // Registers an op may read (a superset).
  static unsigned ReadRegs(const FastOp& o) {
    if (o.kind == kFastCallOn || o.kind == kFastRetOn) return 1u << 7;
    if (o.kind == kFastJccOn) return 0;
    if (o.kind == kFastBuiltin) return 0xFF;  // a call keeps r1..r3 in the frame
    const unsigned d = 1u << o.d, s = 1u << o.s;
    switch (o.op) {
      case kOpNop:
      case kOpMovImm:
      case kOpMovLabel:
      case kOpLoadSymB:
      case kOpLoadSymSB:
      case kOpLoadSymW:
      case kOpLoadSymSW:
      case kOpLoadSymL:
      case kOpZeroSymB:
      case kOpZeroSymW:
      case kOpZeroSymL: return 0;
      case kOpLea:
      case kOpLoadLocB:
      case kOpLoadLocSB:
      case kOpLoadLocW:
      case kOpLoadLocSW:
      case kOpLoadLocL:
      case kOpZeroLocB:
      case kOpZeroLocW:
      case kOpZeroLocL: return 1u << 6;
      case kOpStoreLocB:
      case kOpStoreLocW:
      case kOpStoreLocL: return s | 1u << 6;
      case kOpMovRR:
      case kOpLoadIndB:
      case kOpLoadIndSB:
      case kOpLoadIndW:
      case kOpLoadIndSW:
      case kOpLoadIndL:
      case kOpStoreSymB:
      case kOpStoreSymW:
      case kOpStoreSymL:
      case kOpPreop:
      case kOpPostop:
      case kOpPreincB:
      case kOpPostincB:
      case kOpPredecB:
      case kOpPostdecB:
      case kOpPreincW:
      case kOpPostincW:
      case kOpPredecW:
      case kOpPostdecW:
      case kOpSet:
      case kOpNeg:
      case kOpNot:
      case kOpFtoi:
      case kOpItof:
      case kOpFneg: return s;
      case kOpCmpImm:
      case kOpAddImm:
      case kOpSubImm: return d;
      case kOpStoreIndB:
      case kOpStoreIndW:
      case kOpStoreIndL:
      case kOpXchg:
      case kOpCmp:
      case kOpAdd:
      case kOpSub:
      case kOpMul:
      case kOpDiv:
      case kOpMod:
      case kOpShl:
      case kOpShr:
      case kOpSar:
      case kOpAnd:
      case kOpOr:
      case kOpXor:
      case kOpFadd:
      case kOpFsub:
      case kOpFmul:
      case kOpFdiv: return d | s;
      case kOpPush: return s | 1u << 7;
      case kOpPushImm:
      case kOpPop:
      case kOpLeave: return 1u << 7;
      default: return 0xFF;
    }
  }
  // The flags of an fsub are written to the frame only when something reads them: until then its
  // operands wait in xmm0 and xmm1 (the stops write them, and nothing else uses those two), and
  // a later compare makes them moot.
  static bool ReadsFlags(const FastOp& o) {
    // A call may change xmm0/1; a builtin computed in place uses neither.
    if (o.kind == kFastJccOn || (o.kind == kFastBuiltin && !SameAs(o))) return true;
    switch (o.op) {
      case kOpZeroSymB:
      case kOpZeroSymW:
      case kOpZeroSymL:
      case kOpZeroLocB:
      case kOpZeroLocW:
      case kOpZeroLocL: return true;  // they write only eq
      default: return VmIsConditionalJump(o.op);
    }
  }
  void WriteFloatFlags() {
    e_.Ucomiss(0, 1);
    // eq: equal and ordered; lt: below and ordered; below is cleared.
    e_.SetccReg(kCcNP, RAX);
    e_.SetccReg(kCcE, RCX);
    e_.SetccReg(kCcB, RDX);
    e_.Alu(4, RCX, RAX);
    e_.Alu(4, RDX, RAX);
    e_.Store8(Frame(kOffEq), RCX);
    e_.Store8(Frame(kOffLt), RDX);
    e_.StoreImm8(Frame(kOffBelow), 0);
  }
  void SettleFlags() {
    if (flags_pending_) WriteFloatFlags();
    flags_pending_ = false;
    if (int_flags_.on) {
      // Right after the compare the processor still holds its flags.
      if (flags_live_) SetFlagsFromCmp();
      else WriteIntFlags(int_flags_);
      int_flags_.on = false;
    }
  }

  // The flags of an integer compare are written to the frame only where something may read them
  // (a conditional jump that does not follow it, a zero test, a builtin, the block's end, a stop:
  // the interpreter goes on from the frame). Until then the compare is kept as the operands it
  // compared, A = a + plus + a_imm and B = b or b_imm: the script registers that held them, or,
  // once an op is about to change such a register, a copy in the frame (flags_a, flags_b). A
  // stop writes the flags from them; an exchange only renames them.
  static constexpr int kInFrame = 8;
  struct IntFlags {
    bool on = false;
    int a = 0;      // script register, or kInFrame (flags_a)
    int plus = -1;  // script register added to a, -1: none
    int32_t a_imm = 0;
    int b = -1;  // script register, kInFrame (flags_b), -1: b_imm
    uint32_t b_imm = 0;
  };
  // A block's way in right after its first ops, for a side exit of another block that has just
  // made the same values with the same ops: described after the block's code, found through the
  // word before its body.
  struct AfterStart {
    uint32_t ops = 0;   // the first ops it is past (0: none)
    int32_t entry = 0;  // its code, from the body
    KnownConsts known;  // the values it takes as known, not written
    IntFlags flags;     // the compare whose flags it takes as waiting
    // The one of those ops that may stop, -1 none: the load of a local that the jumping code
    // must hold in a frame it opened itself, [r6 + frame_disp, + frame_size).
    int32_t frame_op = -1;
    int32_t frame_disp = 0;
    int32_t frame_size = 0;
    FastOp first[8];
  };
  static bool IntCompare(const FastOp& o) {
    return o.kind != kFastCallOn && o.kind != kFastBuiltin && o.kind != kFastRetOn && o.kind != kFastJccOn &&
           (o.op == kOpCmp || o.op == kOpCmpImm || o.op == kOpSub || o.op == kOpSubImm);
  }
  static bool KillsFlags(const FastOp& o) { return IntCompare(o) || (FloatOp(o) && o.op == kOpFsub); }
  // Registers the code of op o changes (WrittenRegs, but an enter changes only r6 and r7).
  static unsigned ChangedRegs(const FastOp& o) {
    if (o.op == kOpEnter) return (1u << 6) | (1u << 7);
    return WrittenRegs(o);
  }
  // True when the flags of the compare at op j may be read before the next compare replaces them
  // (stops aside, which write them themselves).
  bool FlagsReadAhead(uint32_t j) const {
    for (uint32_t k = j + 1; k < n_; k++) {
      const FastOp& o = ops_[k];
      // A conditional jump right after the compare writes them on each of its ways that needs them.
      if (o.kind == kFastJccOn && k == j + 1 && k != hoist_at_) return false;
      if (ReadsFlags(o)) return true;
      if (KillsFlags(o)) return false;
    }
    return !IntFlagsLoopBack();  // what follows the block may read them
  }
  void NoteCompare(const FastOp& o) {
    if (counted_ || FlagsReadAhead(at_)) {
      // (A counted run's test of its count changes the processor's flags before the next op.)
      SetFlagsFromCmp();
      int_flags_.on = false;
      return;
    }
    IntFlags f;
    f.on = true;
    f.a = o.d;
    const bool imm = o.op == kOpCmpImm || o.op == kOpSubImm;
    const bool known = !imm && Known(o.s);  // (its register may not hold it)
    if (imm || known) {
      f.b_imm = imm ? o.w : known_.value[o.s];
      if (o.op == kOpSub || o.op == kOpSubImm) f.a_imm = static_cast<int32_t>(f.b_imm);  // A = d - B + B
    } else {
      f.b = o.s;
      if (o.op == kOpSub) f.plus = o.s;
    }
    int_flags_ = f;
  }
  // Before op o: the parts of the kept compare in registers o changes go to the frame.
  void KeepIntFlags(const FastOp& o) {
    if (!int_flags_.on) return;
    if (o.kind != kFastCallOn && o.kind != kFastBuiltin && o.op == kOpXchg) return;  // renamed after it
    const unsigned changed = ChangedRegs(o);
    IntFlags& f = int_flags_;
    const unsigned regs = (f.a != kInFrame ? 1u << f.a : 0) | (f.plus >= 0 ? 1u << f.plus : 0) |
                          (f.b >= 0 && f.b != kInFrame ? 1u << f.b : 0);
    if (!(changed & regs)) return;
    if (FlagsDeadFrom(at_) || FlagsDeadPastLeave()) {
      f.on = false;
      return;
    }
    if (f.a != kInFrame && (changed & ((1u << f.a) | (f.plus >= 0 ? 1u << f.plus : 0)))) {
      if (f.plus >= 0) {
        e_.Lea32(RAX, Mem{H(f.a), H(f.plus), 0});
        e_.Store32(Frame(kOffFlagsA), RAX);
      } else {
        e_.Store32(Frame(kOffFlagsA), H(f.a));
      }
      f.a = kInFrame;
      f.plus = -1;
    }
    if (f.b >= 0 && f.b != kInFrame && (changed & (1u << f.b))) {
      e_.Store32(Frame(kOffFlagsB), H(f.b));
      f.b = kInFrame;
    }
  }
  // True when nothing reads the kept flags from op j on: the next compare comes first, and
  // nothing before it can stop.
  bool FlagsDeadFrom(uint32_t j) const {
    for (uint32_t k = j; k < n_; k++) {
      if (KillsFlags(ops_[k])) return true;
      if (ReadsFlags(ops_[k]) || !CannotStop(k)) return false;
    }
    return false;
  }
  // The same when the current op is the leave of a frame this block opened, nothing stored since
  // its enter, right before the return of the call that opened it, known on top: neither
  // makes a check, and a read of a local the pass checked already for the r6 the leave brings
  // back makes none either (CheckLocal), so none of them stops before the next compare.
  bool FlagsDeadPastLeave() const {
    const uint32_t j = at_;
    if (counted_ || ops_[j].kind != kOpLeave || leave_free_[j] != 2 || leave_enter_[j] < 0 || j + 1 >= n_ ||
        ops_[j + 1].kind != kFastRetOn || !ret_known_[j + 1])
      return false;
    const uint32_t r6 = enter_values_[static_cast<uint32_t>(leave_enter_[j])][6];
    for (uint32_t k = j + 2; k < n_; k++) {
      const FastOp& o = ops_[k];
      if (KillsFlags(o)) return true;
      if (ReadsFlags(o) || (WrittenRegs(o) & (1u << 6))) return false;
      if (CannotStop(k)) continue;
      const bool plain =
          o.kind != kFastCallOn && o.kind != kFastJccOn && o.kind != kFastRetOn && o.kind != kFastBuiltin;
      const int size = o.op == kOpLoadLocL ? 4 : o.op == kOpLoadLocW || o.op == kOpLoadLocSW ? 2 : 1;
      const bool local = o.op >= kOpLoadLocB && o.op <= kOpLoadLocL;
      if (!plain || !local || (!cache_of_.empty() && cache_of_[k] >= 0) || k == hoist_at_ || stack_run_[k])
        return false;
      bool checked = false;
      for (const CheckedLocal& c : checked_locals_)
        checked |= c.r6 == r6 && static_cast<int32_t>(o.w) >= c.lo && int64_t{static_cast<int32_t>(o.w)} + size <= c.hi;
      if (!checked) return false;
    }
    return false;
  }
  // Op k's code never stops (a superset of the ops that stop is assumed otherwise).
  bool CannotStop(uint32_t k) const {
    if (counted_ || k == hoist_at_ || stack_run_[k]) return false;
    const FastOp& o = ops_[k];
    if (o.kind == kFastCallOn) return stack_checked_[k] == 2;
    // A builtin computed in place from a register, and its stub's return known on top.
    if (o.kind == kFastBuiltin) return SameAs(o) && PushedWord(k) >= 0;
    if (o.kind == kFastRetOn) return RetOfCheckedCall(k);
    if (o.kind == kFastJccOn) return false;
    if (!cache_of_.empty() && cache_of_[k] >= 0) return true;  // a local in a register
    if (FloatOp(o)) return true;
    auto local = [&](int size) {
      const int32_t disp = static_cast<int32_t>(o.w);
      return local_hoisted_[k] || (disp >= frame_lo_[k] && static_cast<int64_t>(disp) + size <= frame_hi_[k]);
    };
    switch (o.op) {
      case kOpNop:
      case kOpMovImm:
      case kOpMovLabel:
      case kOpMovRR:
      case kOpXchg:
      case kOpLea:
      case kOpAdd:
      case kOpAddImm:
      case kOpAnd:
      case kOpOr:
      case kOpXor:
      case kOpMul:
      case kOpShl:
      case kOpShr:
      case kOpSar:
      case kOpNeg:
      case kOpNot:
      case kOpSet:
      case kOpCmp:
      case kOpCmpImm:
      case kOpSub:
      case kOpSubImm: return true;
      case kOpPush:
      case kOpPushImm:
      case kOpEnter: return stack_checked_[k] == 2;
      case kOpLoadLocB:
      case kOpLoadLocSB: return local(1);
      case kOpLoadLocW:
      case kOpLoadLocSW: return local(2);
      case kOpLoadLocL: return local(4);
      default: return false;
    }
  }
  void RenameIntFlags(int x, int y) {
    if (!int_flags_.on || x == y) return;
    auto swap = [&](int& r) { r = r == x ? y : r == y ? x : r; };
    if (int_flags_.a != kInFrame) swap(int_flags_.a);
    if (int_flags_.plus >= 0) swap(int_flags_.plus);
    if (int_flags_.b >= 0 && int_flags_.b != kInFrame) swap(int_flags_.b);
  }
  // The compare made again from its operands, its flags written to the frame.
  void WriteIntFlags(const IntFlags& f) {
    if (f.a == kInFrame) {
      e_.Load32(RAX, Frame(kOffFlagsA));
      if (f.a_imm) e_.Lea32(RAX, Mem{RAX, kNoIndex, f.a_imm});
    } else {
      e_.Lea32(RAX, Mem{H(f.a), f.plus >= 0 ? H(f.plus) : kNoIndex, f.a_imm});
    }
    if (f.b == kInFrame) e_.AluMem(7, RAX, Frame(kOffFlagsB));
    else if (f.b >= 0) e_.Alu(7, RAX, H(f.b));
    else e_.AluImm(7, RAX, f.b_imm);
    SetFlagsFromCmp();
  }
  // Before an op that is not a float op: the registers it may read, written back. (Whatever
  // leaves the code writes back the rest.)
  // A whole word stored from a float result goes from its SSE register (the general one stays
  // out of date), unless the register is also the address.
  void MaterializeFor(const FastOp& o) {
    unsigned regs = ReadRegs(o);
    if (StoresFromXmm(o)) regs &= ~(1u << o.s);
    Materialize(regs);
  }
  bool StoresFromXmm(const FastOp& o) const {
    if (!(stale_ & (1u << o.s))) return false;
    switch (o.op) {
      case kOpStoreSymL: return true;
      case kOpStoreLocL: return o.s != 6;
      case kOpStoreIndL: return o.s != o.d;
      default: return false;
    }
  }
  // True when the first op after the current one to use script register reg takes it as a
  // float operand or stores it into a cached local: a cached local loaded into reg then goes to
  // its SSE register only (a trip through a general register would lengthen a float chain).
  bool NextUseIsFloat(uint32_t n, int reg) const {
    const unsigned bit = 1u << reg;
    for (uint32_t k = at_ + 1; k < n; k++) {
      const FastOp& o = ops_[k];
      if (!cache_of_.empty() && cache_of_[k] >= 0) {
        // Stored into another cached local: register to register.
        if ((o.op == kOpStoreLocL || o.op == kOpStoreIndL) && o.s == reg) return true;
        if ((ReadRegs(o) | WrittenRegs(o)) & bit) return false;
        continue;
      }
      if (FloatOp(o)) {
        if (o.s == reg) return o.op != kOpItof;                     // itof reads an int
        if (o.d == reg) return o.op != kOpItof && o.op != kOpFtoi;  // they only write it
        continue;
      }
      if ((ReadRegs(o) | WrittenRegs(o)) & bit) return false;
    }
    return false;
  }

  // Ops j..j + 2 are xchg x, y; add x, y; xchg x, y (the compiler's sum of a call's result and a
  // value it kept): one add makes what they leave, when nothing can stop or read the registers
  // between them (no counted end, no hoisted check, no kept compare in x or y).
  bool SwapAddSwap(uint32_t j) const {
    if (counted_ || j + 2 >= n_) return false;
    const FastOp* o = ops_ + j;
    for (int k = 0; k < 3; k++) {
      if (o[k].kind == kFastCallOn || o[k].kind == kFastBuiltin || o[k].kind == kFastJccOn || o[k].kind == kFastRetOn)
        return false;
      if (k > 0 && (j + k == hoist_at_ || stack_run_[j + k] || (!cache_of_.empty() && cache_of_[j + k] >= 0)))
        return false;
    }
    const int x = o[0].d, y = o[0].s;
    if (o[0].op != kOpXchg || o[1].op != kOpAdd || o[2].op != kOpXchg || x == y || x >= 6 || y >= 6) return false;
    if (!cache_of_.empty() && cache_of_[j] >= 0) return false;
    if (o[1].d != x || o[1].s != y || !((o[2].d == x && o[2].s == y) || (o[2].d == y && o[2].s == x))) return false;
    const IntFlags& f = int_flags_;
    auto holds = [&](int r) {
      return f.on && ((f.a != kInFrame && f.a == r) || f.plus == r || (f.b >= 0 && f.b != kInFrame && f.b == r));
    };
    return !holds(x) && !holds(y);
  }
  // The block ends with a leave of a frame it did not open and its return (the return makes
  // both), and ops from..n - 2 neither read nor write r7 and cannot stop: a move of r7 made right
  // before them may wait for that leave, which adds it to its own.
  bool R7WaitsForLeave(uint32_t from) const {
    if (counted_ || r7_pend_ || n_ == 0 || from > n_ - 1) return false;
    const uint32_t leave = n_ - 1;
    const FastOp& ret = ops_[n_];
    if (ops_[leave].kind != kOpLeave || ret.kind != kOpRet || leave_free_[leave] || CallsOpen(n_)) return false;
    for (uint32_t k = from; k < leave; k++)
      if (((ReadRegs(ops_[k]) | WrittenRegs(ops_[k])) & (1u << 7)) || !CannotStop(k)) return false;
    return true;
  }
  // Leaves before the current op when cc holds.
  void StopIf(int cc) { fixups_.push_back(Fixup{e_.Jcc(cc), at_}); }
  // Calls the block went on through whose returns it has not met before each op (and after the
  // last): op indices, outermost first.
  // They are a stack: kept as the innermost one before each op and the one each call was made
  // inside.
  void PlanOpenCalls(const FastOp* ops, uint32_t n) {
    open_top_.assign(n + 1, -1);
    open_outer_.assign(n, -1);
    pad_of_.assign(n, -1);
    join_of_.assign(n, -1);
    int32_t top = -1;
    for (uint32_t j = 0; j < n; j++) {
      open_top_[j] = top;
      if (ops[j].kind == kFastCallOn) {
        open_outer_[j] = top;
        top = static_cast<int32_t>(j);
      }
      if (ops[j].kind == kFastRetOn && top >= 0) {
        join_of_[static_cast<uint32_t>(top)] = static_cast<int32_t>(j + 1);
        top = open_outer_[static_cast<uint32_t>(top)];
      }
    }
    open_top_[n] = top;
  }
  // The op of the block (counted from its first) after call op `call` returns inside it, when a
  // return through the call's host frame resumes there (ResumeJoins); -1 otherwise.
  int32_t ResumeJoin(uint32_t call) const {
    if (counted_ || !joins_ || join_of_[call] < 0) return -1;
    const uint32_t join = op_base_ + static_cast<uint32_t>(join_of_[call]);
    return join < joins_->size() && (*joins_)[join] ? static_cast<int32_t>(join) : -1;
  }
  bool CallsOpen(uint32_t before) const { return open_top_[before] >= 0; }
  // Before the code goes on into another block from inside calls whose returns this block would
  // have taken: a host call for each, outermost first, so that those returns, made elsewhere,
  // come back with the processor's own prediction (see the top of this file).
  // When the innermost call's return resumes inside the block, that call's frame alone: the
  // code it resumes in makes the returns of the calls around it itself.
  void HostFrames(uint32_t before) {
    if (counted_) return;
    uint32_t open[kMaxBlockInstructions + 1];
    uint32_t depth = 0;
    for (int32_t c = open_top_[before]; c >= 0; c = open_outer_[static_cast<uint32_t>(c)]) {
      open[depth++] = static_cast<uint32_t>(c);
      if (depth == 1 && ResumeJoin(open[0]) >= 0) break;
    }
    while (depth > 0) {
      const uint32_t call = open[--depth];
      if (ops_[call].ip + ops_[call].len != kEndMark) HostCall(call, before);
    }
  }
  // A host frame is the return into its pad and, above it, the stack slot that holds the
  // call's script return address (r7 right after the call): a return whose r7 is that slot
  // needs no stack check, as the call's own checks put the slot and the word above it in the
  // stack. The slot comes from r7 now when the ops since the call moved r7 by known amounts
  // and the call's checks covered the word above it; otherwise the frame holds a value no
  // slot can be (its return then takes the links).
  void HostCall(uint32_t call, uint32_t before) {
    int& pad = pad_of_[call];
    bool fresh = pad < 0;
    if (fresh) {
      pad = static_cast<int>(host_returns_.size());
      FastOp* op = &return_ops_[pad];
      *op = FastOp{kFastEnd, kFastEnd, 0, 0, 0, ops_[call].ip + ops_[call].len, 0, 0, 0, 0, {-1, -1, -1, -1}};
      host_returns_.push_back(HostReturn{nullptr, op});
    }
    int32_t disp = 0;
    if (!slot_proved_[call] || !SlotOffset(call, before, &disp)) {
      e_.Byte(0x6A);  // push -1 (sign-extended: above any 32-bit slot)
      e_.Byte(0xFF);
    } else if (disp == 0) {
      e_.Push(H(7));
    } else {
      e_.Lea32(RAX, Mem{H(7), kNoIndex, disp});
      e_.Push(RAX);
    }
    e_.Byte(0xE8);  // call: over the pad when it is written here, else over a jump to it
    e_.Dword(0);
    uint8_t* over = e_.At() - 4;
    HostReturn& h = host_returns_[static_cast<size_t>(pad)];
    if (fresh) WritePad(&h, call);
    else JumpTo(e_, h.pad);
    Emitter::Patch(over, e_.At());
  }
  // r7 right after the call = r7 before op `before` + *disp, when every op between moved r7 by
  // a known amount.
  bool SlotOffset(uint32_t call, uint32_t before, int32_t* disp) const {
    int64_t moved = 0;
    for (uint32_t k = call + 1; k < before; k++)
      if (!MovesR7(ops_[k], &moved)) return false;
    *disp = static_cast<int32_t>(-moved);
    return true;
  }
  // Adds how far op o moves r7 to *moved; false when that is not known here (or too far).
  static bool MovesR7(const FastOp& o, int64_t* moved) {
    switch (o.op) {
      case kOpCall:
      case kOpPush:
      case kOpPushImm: *moved -= 4; break;
      case kOpRet: *moved += 4; break;
      case kOpPop:
        if (o.d == 7) return false;
        *moved += 4;
        break;
      case kOpEnter: *moved -= int64_t{o.w} + 24; break;
      case kOpLeave: *moved += int64_t{o.w} + 24; break;
      case kOpAddImm:
      case kOpSubImm:
        if (o.d == 7) *moved += o.op == kOpAddImm ? int32_t(o.w) : -int64_t{int32_t(o.w)};
        break;
      default:
        if (WrittenRegs(o) & (1u << 7)) return false;
    }
    return *moved >= -65536 && *moved <= 65536;
  }
  // A pad: the return through a host frame lands here with r7 past the slot. It goes on at the
  // call's return address as a jump to a fixed place when that is what the slot holds; it runs
  // after another block's return, so nothing of this block's state is live there.
  // Where the call returns inside the block, it goes on in the block's own code from there (a
  // translation of the rest of the block, made after this one: until then the jump below goes
  // on the usual way). This block is current: the host frame was pushed by its code in this run
  // of machine code, under the serial the run began with, so a code epoch unchanged since says
  // its code still matches memory.
  void WritePad(HostReturn* h, uint32_t call) {
    h->pad = e_.At();
    e_.CmpMemImm(Arena(H(7), -4), h->op->ip);
    uint8_t* other = e_.Jcc(kCcNE);
    size_t first = fixups_.size();
    if (const int32_t join = ResumeJoin(call); join >= 0) {
      const bool rax_live = rax_live_;
      rax_live_ = false;
      CheckGlobals();
      rax_live_ = rax_live;
      const uint32_t rest = whole_count_ - static_cast<uint32_t>(join);
      e_.AluImm(5, kCountReg, rest);
      uint8_t* resume = e_.Jcc(kCcS ^ 1);  // jns (on below until the rest is made)
      Emitter::Patch(resume, e_.At());
      e_.AluImm(0, kCountReg, rest);
      resumes_.push_back(Resume{resume, static_cast<uint32_t>(join)});
    }
    ChainFixed(&h->op->next[0], {}, 0);
    uint8_t* stop = e_.At();
    MovImm64(e_, RAX, h->op);
    JumpTo(e_, exit_);
    for (size_t i = first; i < fixups_.size(); i++) Emitter::Patch(fixups_[i].at, stop);
    fixups_.resize(first);
    // The script changed its return address: on at the address it holds, through the lookup
    // (the return is done); the end mark is the interpreter's, which returns again.
    Emitter::Patch(other, e_.At());
    e_.Load32(RCX, Arena(H(7), -4));
    e_.AluImm(7, RCX, kEndMark);
    uint8_t* end_mark = e_.Jcc(kCcE);
    e_.Load64(RAX, Frame(kOffEndOp));
    e_.Store32(Mem{RAX, kNoIndex, static_cast<int32_t>(offsetof(FastOp, ip))}, RCX);
    JumpTo(e_, exit_);
    Emitter::Patch(end_mark, e_.At());
    e_.Lea32(H(7), Mem{H(7), kNoIndex, -4});
    MovImm64(e_, RAX, &g_plain_return);
    JumpTo(e_, exit_);
  }
  void StopAlways() { fixups_.push_back(Fixup{e_.Jmp(), at_}); }

  // Locals (d(r6) operands, or registers known to hold r6 + d) are checked once for a whole
  // stretch in which r6 stays the same: at the first of them, the range they span must lie in
  // the arena and, when they store and span at most kMaxLineCheckedSpan bytes, every line under
  // it must hold no cached code. When that fails the code stops before the first of them and
  // the interpreter checks each on its own.
  // Registers an op may write (a superset).
  static unsigned WrittenRegs(const FastOp& o) {
    if (o.kind == kFastCallOn || o.kind == kFastRetOn) return 1u << 7;
    if (o.kind == kFastBuiltin) return 1u << 0;
    const unsigned w = kOpWrites[o.op];
    return (w & 0xFFu) | (w & kWritesD ? 1u << o.d : 0) | (w & kWritesS ? 1u << o.s : 0);
  }
  // The local an op reaches: through d(r6), or through a register that holds r6 + d (set by lea
  // or a copy of such a register since). Size 0: none.
  struct LocalUse {
    int size = 0;
    int32_t disp = 0;
    bool store = false;
  };
  static LocalUse LocalOf(const FastOp& o, const bool* known, const int32_t* disp) {
    auto through = [&](int reg, int size, bool store) {
      return known[reg] ? LocalUse{size, disp[reg], store} : LocalUse{};
    };
    switch (o.op) {
      case kOpLoadLocB:
      case kOpLoadLocSB:
      case kOpZeroLocB: return {1, static_cast<int32_t>(o.w), false};
      case kOpLoadLocW:
      case kOpLoadLocSW:
      case kOpZeroLocW: return {2, static_cast<int32_t>(o.w), false};
      case kOpLoadLocL:
      case kOpZeroLocL: return {4, static_cast<int32_t>(o.w), false};
      case kOpStoreLocB: return {1, static_cast<int32_t>(o.w), true};
      case kOpStoreLocW: return {2, static_cast<int32_t>(o.w), true};
      case kOpStoreLocL: return {4, static_cast<int32_t>(o.w), true};
      case kOpLoadIndB:
      case kOpLoadIndSB: return through(o.s, 1, false);
      case kOpLoadIndW:
      case kOpLoadIndSW: return through(o.s, 2, false);
      case kOpLoadIndL: return through(o.s, 4, false);
      case kOpStoreIndB: return through(o.d, 1, true);
      case kOpStoreIndW: return through(o.d, 2, true);
      case kOpStoreIndL: return through(o.d, 4, true);
      case kOpPreop:
      case kOpPostop: return through(o.s, 4, true);
      case kOpPreincB:
      case kOpPostincB:
      case kOpPredecB:
      case kOpPostdecB: return through(o.s, 1, true);
      case kOpPreincW:
      case kOpPostincW:
      case kOpPredecW:
      case kOpPostdecW: return through(o.s, 2, true);
      default: return {};
    }
  }
  void PlanLocals(const FastOp* ops, uint32_t n) {
    local_hoisted_.assign(n, false);
    uses_.assign(n, LocalUse{});
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    int accesses = 0;
    bool stores = false;
    bool known[8] = {};
    int32_t disp[8] = {};
    for (uint32_t j = 0; j < n; j++) {
      const FastOp& o = ops[j];
      if (o.kind != kFastCallOn) {
        LocalUse use = LocalOf(o, known, disp);
        uses_[j] = use;
        if (use.size) {
          lo = std::min<int64_t>(lo, use.disp);
          hi = std::max<int64_t>(hi, static_cast<int64_t>(use.disp) + use.size);
          if (accesses++ == 0) hoist_at_ = j;
          stores |= use.store;
          local_hoisted_[j] = true;
        }
      }
      unsigned written = WrittenRegs(o);
      if (written & (1u << 6)) break;  // r6 changes: the stretch ends here
      bool copy = o.kind != kFastCallOn && o.op == kOpMovRR && known[o.s];
      int32_t copied = disp[o.s];
      for (int r = 0; r < 8; r++)
        if (written & (1u << r)) known[r] = false;
      if (o.kind == kFastCallOn) continue;
      if (o.op == kOpLea) {
        known[o.d] = true;
        disp[o.d] = static_cast<int32_t>(o.w);
      } else if (copy) {
        known[o.d] = true;
        disp[o.d] = copied;
      }
    }
    std::copy(known, known + 8, end_known_);
    std::copy(disp, disp + 8, end_disp_);
    if (accesses < 2 || hi - lo > 4096) {
      hoist_at_ = UINT32_MAX;
      local_hoisted_.assign(n, false);
      return;
    }
    local_lo_ = static_cast<int32_t>(lo);
    local_span_ = static_cast<uint32_t>(hi - lo);
    hoist_lines_ = stores && local_span_ <= kMaxLineCheckedSpan;
  }
  // Locals in registers: in a block that loops back to its own start with r6 unchanged, the
  // locals it reaches most (each only ever as the same whole word) live in xmm10..xmm15 (and in
  // xmm8 and xmm9 when r6 and r7 never hold a float there) from the block's start on, across
  // its loop. Their stores write memory too, so memory is always as the
  // interpreter would have left it: the code may leave anywhere, and reads through other
  // addresses see them. A store through another address that may overlap them stops before it
  // (their registers would go stale); a builtin call reloads them, as it may change the registers.
  // A local used as an integer (an index, a counter, a sum) lives in a general register instead
  // when the block leaves one free: a round trip through an SSE register would lengthen every
  // chain through it by several cycles a pass. When nothing in the block calls out, the free ones
  // are those of script registers the block never reaches (their values wait in the frame), rsi
  // when no store of the block looks at the line map, and rdi; whatever leaves the block gives
  // them back.
  int XC(int c) const { return cached_[c].xmm; }
  // Locals spanning more bytes are line-checked store by store.
  static constexpr uint32_t kMaxLineCheckedSpan = 512;
  static constexpr int kMaxCached = 10;  // the SSE registers above and the general ones a block may free
  struct CachedLocal {
    int32_t disp;
    int gpr = -1;  // its general register, -1: its SSE register
    int xmm = -1;
  };
  Mem LocalMem(int32_t disp) const { return Mem{RBX, H(6), disp}; }  // in range: checked at the start
  bool LoopsToItself(const FastOp* ops, uint32_t n) const {
    // (A run that starts inside the block is not the block's: a jump to its first op goes on
    // through the link.)
    if (block_count_ == 0) return false;
    uint32_t start = ops[0].ip;
    for (uint32_t j = 0; j < n; j++)
      if (ops[j].kind == kFastJccOn && ops[j].w == start) return true;
    const FastOp& last = ops[n];
    if (last.kind == kFastEnd) return last.ip == start;
    if (last.kind != last.op) return false;
    if (last.op == kOpJmp) return last.w == start;
    return VmIsConditionalJump(last.op) && (last.w == start || last.ip + last.len == start);
  }
  static bool WholeWordForm(const FastOp& o) {
    switch (o.op) {
      case kOpLoadLocL:
      case kOpStoreLocL:
      case kOpZeroLocL:
      case kOpLoadIndL:
      case kOpStoreIndL:
      case kOpPreop:
      case kOpPostop: return o.kind != kFastCallOn && o.kind != kFastBuiltin;
      default: return false;
    }
  }
  void PlanCache(const FastOp* ops, uint32_t n) {
    bool stores = false;
    for (uint32_t j = 0; j < n; j++) stores |= uses_[j].size && uses_[j].store;
    if (stores && !hoist_lines_) return;             // stores into them would need their own line checks
    std::vector<std::pair<int32_t, int>>& slots = plan_slots_;      // disp, uses
    std::vector<std::pair<int32_t, int32_t>>& other = plan_other_;  // byte ranges reached otherwise
    slots.clear();
    other.clear();
    // A register that holds a local's address at the block's end still holds it after the loop
    // back, until the block writes it: an access through it there would stop on every pass.
    bool carried[8];
    std::copy(end_known_, end_known_ + 8, carried);
    for (uint32_t j = 0; j < n; j++) {
      if (!uses_[j].size && ops[j].kind != kFastCallOn) {
        LocalUse u = LocalOf(ops[j], carried, end_disp_);
        if (u.size) other.emplace_back(u.disp, u.disp + u.size);
      }
      for (int r = 0; r < 8; r++)
        if (WrittenRegs(ops[j]) & (1u << r)) carried[r] = false;
    }
    for (uint32_t j = 0; j < n; j++) {
      const LocalUse& u = uses_[j];
      if (!u.size) continue;
      if (u.size != 4 || !WholeWordForm(ops[j])) {
        other.emplace_back(u.disp, u.disp + u.size);
        continue;
      }
      auto it = std::find_if(slots.begin(), slots.end(), [&](const auto& sl) { return sl.first == u.disp; });
      if (it == slots.end()) slots.emplace_back(u.disp, 1);
      else it->second++;
    }
    for (const auto& sl : slots) other.emplace_back(sl.first, sl.first + 4);
    std::vector<std::pair<int32_t, int>>& chosen = plan_chosen_;
    chosen.clear();
    for (const auto& sl : slots) {
      int overlaps = 0;  // its own range once, any other overlap refuses it
      for (const auto& r : other) overlaps += r.first < sl.first + 4 && sl.first < r.second;
      if (overlaps == 1 && sl.second >= 2) chosen.push_back(sl);
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (chosen.size() > kMaxCached) chosen.resize(kMaxCached);
    if (chosen.empty()) return;
    for (const auto& sl : chosen) cached_.push_back(CachedLocal{sl.first});
    IndexCached(ops, n);
    PlanGprs(ops, n);
    // The others in SSE registers while there are some; the least used that find none stay in memory.
    static constexpr int kXmms[] = {10, 11, 12, 13, 14, 15, 8, 9};
    const size_t xmms = FloatsIn67(ops, n) ? 6 : 8;
    std::vector<CachedLocal>& kept = plan_kept_;
    kept.clear();
    size_t next = 0;
    for (CachedLocal l : cached_) {
      if (l.gpr < 0 && next == xmms) continue;
      if (l.gpr < 0) l.xmm = kXmms[next++];
      kept.push_back(l);
    }
    const bool dropped = kept.size() < cached_.size();
    cached_.swap(kept);
    if (dropped) IndexCached(ops, n);
  }
  // The range the cached locals span and the cached local of each op.
  void IndexCached(const FastOp* ops, uint32_t n) {
    cache_of_.assign(n, -1);
    cache_lo_ = INT32_MAX;
    int32_t hi = INT32_MIN;
    for (const CachedLocal& l : cached_) {
      cache_lo_ = std::min(cache_lo_, l.disp);
      hi = std::max(hi, l.disp + 4);
    }
    cache_span_ = static_cast<uint32_t>(hi - cache_lo_);
    for (uint32_t j = 0; j < n; j++) {
      if (!uses_[j].size || uses_[j].size != 4 || !WholeWordForm(ops[j])) continue;
      for (size_t c = 0; c < cached_.size(); c++) {
        if (cached_[c].disp != uses_[j].disp) continue;
        cache_of_[j] = static_cast<int8_t>(c);
      }
    }
  }
  // True when an op may put r6 or r7 into its SSE register (xmm8, xmm9): a float op on them, or
  // a whole word loaded into them (it may go straight to the SSE register).
  static bool FloatsIn67(const FastOp* ops, uint32_t n) {
    for (uint32_t j = 0; j < n; j++) {
      const FastOp& o = ops[j];
      if (o.kind == kFastCallOn || o.kind == kFastBuiltin || o.kind == kFastJccOn || o.kind == kFastRetOn) continue;
      if (FloatOp(o) && (o.d >= 6 || o.s >= 6)) return true;
      const bool load = o.op == kOpLoadSymL || o.op == kOpLoadLocL || o.op == kOpLoadIndL;
      if (load && o.d >= 6) return true;
    }
    return false;
  }
  static bool StoresMemory(const FastOp& o) {
    switch (o.op) {
      case kOpStoreSymB:
      case kOpStoreSymW:
      case kOpStoreSymL:
      case kOpStoreLocB:
      case kOpStoreLocW:
      case kOpStoreLocL:
      case kOpStoreIndB:
      case kOpStoreIndW:
      case kOpStoreIndL:
      case kOpPreop:
      case kOpPostop:
      case kOpPreincB:
      case kOpPostincB:
      case kOpPredecB:
      case kOpPostdecB:
      case kOpPreincW:
      case kOpPostincW:
      case kOpPredecW:
      case kOpPostdecW:
      case kOpPush:
      case kOpPushImm:
      case kOpEnter: return true;
      default: return false;
    }
  }
  // True when the value op j stores (or loads) into script register reg is a float: the last op
  // before j to write reg is a float op (after a load, the first to use it takes it as one).
  bool FloatValue(const FastOp* ops, uint32_t j, int reg) const {
    for (uint32_t k = j; k-- > 0;) {
      if (!(WrittenRegs(ops[k]) & (1u << reg))) continue;
      return FloatOp(ops[k]) && ops[k].op != kOpFtoi;
    }
    return false;
  }
  void PlanGprs(const FastOp* ops, uint32_t n) {
    // A closing jump reaches no script register; a closing call or return does.
    unsigned touched = 0;
    bool calls = ops[n].op == kOpCall || ops[n].op == kOpRet;
    // The call of a builtin's stub the code computes itself only pushes its return address.
    for (uint32_t j = 0; j < n; j++) {
      // (It reads its word above r7 and writes r0.)
      bool same_as = ops[j].kind == kFastBuiltin && SameAs(ops[j]);
      touched |= same_as ? (1u << 7) | 1u : ReadRegs(ops[j]) | WrittenRegs(ops[j]);
      calls |= ops[j].kind == kFastCallOn && ops[j + 1].kind != kFastBuiltin;
      calls |= ops[j].kind == kFastBuiltin && !SameAs(ops[j]);
    }
    if (calls) return;
    std::vector<int> free;
    for (int r = 0; r < 8; r++)
      if (!(touched & (1u << r))) free.push_back(H(r));
    // The line map only where no store looks at it pass by pass (that look would take a load more).
    bool line_checks = false;
    for (uint32_t j = 0; j < n; j++)
      line_checks |= (cache_of_[j] < 0 && StoresMemory(ops[j]) && !(local_hoisted_[j] && hoist_lines_)) ||
                     ops[j].kind == kFastCallOn;
    if (!line_checks) free.push_back(RSI);
    // Last the count's register, which then waits in the frame while the loop runs.
    free.push_back(kCountReg);
    // Integer locals only, the ones the block writes first (their chains run from pass to pass).
    std::vector<int> want[2];
    for (size_t c = 0; c < cached_.size(); c++) {
      bool is_int = true, written = false;
      for (uint32_t j = 0; j < n && is_int; j++) {
        if (cache_of_[j] != static_cast<int>(c)) continue;
        const FastOp& o = ops[j];
        if (o.op == kOpLoadLocL || o.op == kOpLoadIndL) {
          at_ = j;
          is_int = !NextUseIsFloat(n, o.d);
        } else if (o.op == kOpStoreLocL || o.op == kOpStoreIndL) {
          is_int = !FloatValue(ops, j, o.s);
          written = true;
        } else {
          written |= o.op != kOpZeroLocL;
        }
      }
      at_ = 0;
      if (is_int) want[written ? 0 : 1].push_back(static_cast<int>(c));
    }
    size_t next = 0;
    for (const auto& list : want)
      for (int c : list)
        if (next < free.size()) cached_[c].gpr = free[next++];
    for (const CachedLocal& l : cached_)
      if (l.gpr == RSI) lines_borrowed_ = true;
      else if (l.gpr == kCountReg) count_lent_ = true;
      else if (l.gpr >= 8) borrowed_ |= 1u << (l.gpr - 8);
  }
  // The script registers whose general registers the block borrows wait in the frame.
  void Borrow() {
    for (int r = 0; r < 8; r++)
      if (borrowed_ & (1u << r)) e_.Store32(Frame(4 * r), H(r));
    if (count_lent_) e_.Store32(Frame(kOffCount), kCountReg);
  }
  // Before leaving the block: the borrowed registers back (harmless where they were not lent).
  void Unborrow() {
    for (int r = 0; r < 8; r++)
      if (borrowed_ & (1u << r)) e_.Load32(H(r), Frame(4 * r));
    if (lines_borrowed_) e_.Load64(RSI, Frame(kOffLines));
    if (count_lent_) e_.Load32(kCountReg, Frame(kOffCount));
  }
  void ReloadCached() {
    for (size_t c = 0; c < cached_.size(); c++) {
      if (cached_[c].gpr >= 0) e_.Load32(cached_[c].gpr, LocalMem(cached_[c].disp));
      else e_.MovdLoad(XC(static_cast<int>(c)), LocalMem(cached_[c].disp));
    }
  }
  // A store to [a, a + n) other than through a cached local's own ops: stop before it when it
  // may overlap them (a in a register other than rcx, or a fixed address).
  void AliasCheck(int a, uint32_t n) {
    if (cached_.empty()) return;
    e_.Lea32(RCX, Mem{a, kNoIndex, static_cast<int32_t>(n - 1) - cache_lo_});
    AliasCheckRcx(n);
  }
  void AliasCheckFixed(uint32_t a, uint32_t n) {
    if (cached_.empty()) return;
    e_.MovImm(RCX, a + (n - 1) - static_cast<uint32_t>(cache_lo_));
    AliasCheckRcx(n);
  }
  void AliasCheckRcx(uint32_t n) {
    e_.Alu(5, RCX, H(6));
    e_.AluImm(7, RCX, cache_span_ + n - 1);
    StopIf(kCcB);
  }
  bool KnownLocal() const { return at_ < uses_.size() && uses_[at_].size != 0; }
  // An op on a cached local: its register stands in for memory.
  void CachedOp(const FastOp& o, int c) {
    if (cached_[c].gpr >= 0) return GprCachedOp(o, cached_[c].gpr, LocalMem(cached_[c].disp));
    switch (o.op) {
      case kOpLoadLocL:
      case kOpLoadIndL:
        if (NextUseIsFloat(n_, o.d)) {
          if (const int use = DeadCopyUse(o.d, c); use >= 0) {
            src_cache_[use] = static_cast<int8_t>(c);  // that op reads the local's register
            Wrote(1u << o.d);
            return;
          }
          e_.Movaps(X(o.d), XC(c));
          FloatResult(o.d);
        } else {
          e_.MovdFromXmm(H(o.d), XC(c));
          Wrote(1u << o.d);
        }
        return;
      case kOpStoreLocL:
      case kOpStoreIndL:
        if (valid_ & (1u << o.s)) {
          e_.Movaps(XC(c), X(o.s));
          e_.MovdStore(LocalMem(cached_[c].disp), X(o.s));
        } else {
          e_.MovdToXmm(XC(c), H(o.s));
          e_.Store32(LocalMem(cached_[c].disp), H(o.s));
        }
        return;
      case kOpZeroLocL:
        e_.MovdFromXmm(RAX, XC(c));
        e_.Test(RAX, RAX);
        e_.SetccMem(kCcE, Frame(kOffEq));
        return;
      default:  // preop, postop
        e_.MovdFromXmm(RAX, XC(c));
        e_.Lea32(RCX, Mem{RAX, kNoIndex, static_cast<int32_t>(o.w)});
        e_.MovdToXmm(XC(c), RCX);
        e_.Store32(LocalMem(cached_[c].disp), RCX);
        e_.MovRR(H(o.d), o.op == kOpPreop ? RCX : RAX);
        Wrote(1u << o.d);
        return;
    }
  }

  // The op after the current one that alone reads the copy of cached local c just loaded into
  // script register reg, as the source of a float operation, when reg is written again before
  // anything else reads it or anything may stop, and c stays the same until then; else -1.
  int DeadCopyUse(int reg, int c) const {
    const unsigned bit = 1u << reg;
    int use = -1;
    for (uint32_t k = at_ + 1; k < n_; k++) {
      const FastOp& o = ops_[k];
      if (!CannotStop(k)) return -1;
      if (cache_of_[k] == c && o.op != kOpLoadLocL && o.op != kOpLoadIndL && o.op != kOpZeroLocL) return -1;
      const bool reads = ReadRegs(o) & bit, writes = WrittenRegs(o) & bit;
      if (use >= 0) {
        if (reads) return -1;
        if (writes) return use;
        continue;
      }
      if (!reads) {
        if (writes) return -1;
        continue;
      }
      const bool arith = o.op == kOpFadd || o.op == kOpFsub || o.op == kOpFmul || o.op == kOpFdiv;
      if (!FloatOp(o) || !arith || o.s != reg || o.d == reg) return -1;
      use = static_cast<int>(k);
    }
    return -1;
  }
  void GprCachedOp(const FastOp& o, int g, const Mem& home) {
    switch (o.op) {
      case kOpLoadLocL:
      case kOpLoadIndL:
        if (!counted_ && o.d < 6) SetScaled(o.d, g, 0, 0);
        else e_.MovRR(H(o.d), g);
        Wrote(1u << o.d);
        return;
      case kOpStoreLocL:
      case kOpStoreIndL:
        if (stale_ & (1u << o.s)) e_.MovdFromXmm(g, X(o.s));
        else e_.MovRR(g, H(o.s));
        e_.Store32(home, g);
        return;
      case kOpZeroLocL:
        e_.Test(g, g);
        e_.SetccMem(kCcE, Frame(kOffEq));
        return;
      default:  // preop, postop (lea: the processor's flags stay those of the last compare)
        if (o.op == kOpPostop) e_.MovRR(H(o.d), g);
        e_.Lea32(g, Mem{g, kNoIndex, static_cast<int32_t>(o.w)});
        e_.Store32(home, g);
        if (o.op == kOpPreop) e_.MovRR(H(o.d), g);
        Wrote(1u << o.d);
        return;
    }
  }

  void HoistLocalChecks() {
    Materialize(1u << 6);
    e_.Lea32(RAX, Mem{H(6), kNoIndex, local_lo_});
    if (local_lo_ > 0) {
      // The accesses add their offsets to r6 in 64 bits (LocalMem): r6 + lo must not wrap round
      // 2^32 as the script's address arithmetic does (the interpreter makes those accesses). A
      // negative lo that wraps gives an address the check below refuses.
      e_.Alu(7, RAX, H(6));
      StopIf(kCcB);
    }
    CheckReg(RAX, local_span_);
    if (hoist_lines_) {
      // Every line the span touches: the first ones from its start, then the last one.
      e_.MovRR(RDX, RAX);
      e_.ShrImm(RDX, 6);
      e_.Alu64(0, RDX, RSI);
      for (uint32_t k = 0; k <= (local_span_ - 1) / 64; k++) {
        e_.CmpByteImm(Mem{RDX, kNoIndex, static_cast<int32_t>(k)}, 0);
        StopIf(kCcNE);
      }
      e_.Lea32(RDX, Mem{RAX, kNoIndex, static_cast<int32_t>(local_span_ - 1)});
      e_.ShrImm(RDX, 6);
      e_.Alu64(0, RDX, RSI);
      e_.CmpByteImm(Mem{RDX, kNoIndex, 0}, 0);
      StopIf(kCcNE);
    }
  }
  // Stack runs: pushes, calls the block goes on through and an enter that follow each other
  // (with only register moves that leave r7 alone between them) move r7 down by a known amount,
  // and store only into what they pass over. The stack checks of the first and the lowest slot
  // cover every slot between (an enter's save area lies between them too), and, over at most a
  // line's length, one check of the lines covers their stores: they are made once before the
  // first op, and a failure stops there. With cached locals, the same check makes sure the run's
  // stores miss them. A run of at most a line's length inside the stretch of the stack proved so
  // far needs only one compare; the first outside it makes the full checks and widens the stretch
  // (StackStretch).
  static int64_t Descent(const FastOp& o) {
    if (o.kind == kFastCallOn) return 4;
    if (o.kind == kFastBuiltin || o.kind == kFastJccOn) return -1;
    if (o.op == kOpPush || o.op == kOpPushImm) return 4;
    if (o.op == kOpEnter && o.w <= 4096) return o.w + 24;
    return -1;
  }
  static bool LeavesStackAlone(const FastOp& o) {
    if (o.kind == kFastCallOn || o.kind == kFastBuiltin || o.kind == kFastJccOn) return false;
    switch (o.op) {
      case kOpNop: return true;
      case kOpMovImm:
      case kOpMovLabel: return o.d != 7;
      case kOpXchg:
      case kOpMovRR: return o.d != 7 && o.s != 7;
      default: return false;
    }
  }
  static constexpr uint32_t kMaxStackRun = 4096;
  static_assert(kStackPadBytes >= 24, "an enter inside a stack run relies on it");
  void PlanStackRuns(const FastOp* ops, uint32_t n) {
    stack_run_.assign(n, 0);
    stack_checked_.assign(n, 0);
    if (counted_) return;
    for (uint32_t j = 0; j < n; j++) {
      if (Descent(ops[j]) < 0) continue;
      int64_t total = 0;
      uint32_t last = j, steps = 0;
      for (uint32_t k = j; k < n && total <= kMaxStackRun; k++) {
        int64_t d = Descent(ops[k]);
        if (d < 0 && !LeavesStackAlone(ops[k])) break;
        if (d < 0) continue;
        total += d;
        last = k;
        steps++;
        if (ops[k].kind != kFastCallOn && ops[k].op == kOpEnter) break;  // it changes r7 itself
      }
      if (steps < 2 || total > kMaxStackRun) continue;
      stack_run_[j] = static_cast<uint32_t>(total);
      for (uint32_t k = j; k <= last; k++) stack_checked_[k] = total <= 64 ? 2 : 1;
      j = last;
    }
    PlanProvedRuns(ops, n);
  }
  // A run of at most a line's length inside the bytes an earlier run of the block checked, with
  // r7 moved by known amounts since, needs no check of its own: the code reaches it only through
  // that run (a way back into the block comes in before its first store), and nothing the code
  // does between can take those bytes out of the stack or put code in their lines (the second
  // call of a function that calls twice, after the first returned inside the block).
  void PlanProvedRuns(const FastOp* ops, uint32_t n) {
    stack_run_proved_.assign(n, 0);
    if (!cached_.empty()) return;
    bool known = false;
    int64_t r7 = 0, lo = 0, hi = 0;  // r7 and the checked bytes [lo, hi), from one base
    for (uint32_t j = 0; j < n; j++) {
      const FastOp& o = ops[j];
      if (stack_run_[j] && stack_run_[j] <= 64) {
        const int64_t total = stack_run_[j];
        if (known && r7 - total >= lo && r7 <= hi) {
          stack_run_proved_[j] = 1;
        } else {
          known = true;
          lo = r7 - total;
          hi = r7;
        }
      }
      known = known && o.kind != kFastBuiltin && MovesR7(o, &r7);
      if (!known) r7 = 0;
    }
  }
  void HoistStackChecks(uint32_t total) {
    Materialize(1u << 7);
    PlanFold(total);
    if (stack_run_proved_[at_]) return;
    if (total <= 64) {
      if (!cached_.empty()) {
        e_.Lea32(RAX, Mem{H(7), kNoIndex, -static_cast<int32_t>(total)});
        AliasCheck(RAX, total);
      }
      // Inside the stretch of the stack the run proved before (NativeFrame::stretch): the
      // lowest byte lies at most the room for this many bytes above its start (mod 2^32, so
      // below it fails too). Otherwise the full checks, out of the way (WriteStackProofs).
      e_.Lea32(RCX, Mem{H(7), kNoIndex, -static_cast<int32_t>(total)});
      e_.AluMem(5, RCX, Frame(kOffStackLow));
      e_.AluMem(7, RCX, Frame(kOffStackRoom + 4 * static_cast<int>((total + 3) / 4 - 1)));
      uint8_t* prove = e_.Jcc(kCcAE);
      stack_proofs_.push_back(StackProof{prove, e_.At(), total, at_});
      return;
    }
    e_.Lea32(RAX, Mem{H(7), kNoIndex, -static_cast<int32_t>(total)});
    AliasCheck(RAX, total);
    CheckRunInStack(total);
  }
  // (lowest - stack) + (total - 4) < stack_size without wrapping, the lowest slot in rax: the
  // lowest slot and the first one both lie in the stack.
  void CheckRunInStack(uint32_t total) {
    e_.MovRR(RCX, RAX);
    e_.AluMem(5, RCX, Frame(kOffStack));
    e_.AluImm(0, RCX, total - 4, true);
    e_.AluMem(7, RCX, Frame(kOffStackSize64), true);
    StopIf(kCcAE);
  }
  // A stack run outside the proved stretch: the checks it made before there was one (in the
  // stack, no code after its first byte in its line nor in the next), and when neither line holds
  // any code at all, the shared code widens the stretch by them.
  struct StackProof {
    uint8_t* from;
    const uint8_t* back;
    uint32_t total;
    uint32_t op;
  };
  void WriteStackProofs() {
    for (const StackProof& p : stack_proofs_) {
      Emitter::Patch(p.from, e_.At());
      at_ = p.op;
      e_.Lea32(RAX, Mem{H(7), kNoIndex, -static_cast<int32_t>(p.total)});
      CheckRunInStack(p.total);
      e_.MovRR(RDX, RAX);
      e_.ShrImm(RDX, 6);
      e_.OpMem({0x66}, false, {0x83}, 7, Mem{RSI, RDX, 0});  // cmp word [rsi + rdx], 0
      e_.Byte(0);
      uint8_t* code_near = e_.Jcc(kCcNE);
      e_.Push(kCountReg);  // (prove_stack uses it)
      e_.Byte(0xE8);  // call prove_stack
      e_.Dword(0);
      Emitter::Patch(e_.At() - 4, prove_stack_);
      e_.Pop(kCountReg);
      JumpTo(e_, p.back);
      Emitter::Patch(code_near, e_.At());
      CheckStoreReg(RAX, p.total);
      JumpTo(e_, p.back);
    }
  }
  // The checks of a stack slot [a, a + n) the current op stores into, where no run made them.
  void CheckStackSlot(int a, uint32_t n) {
    if (stack_checked_[at_] == 0) {
      AliasCheck(a, n);
      CheckStack(a);
    }
    if (stack_checked_[at_] < 2) CheckStoreReg(a, n);
  }
  // Frames the block opens itself: an enter whose stack run checked the slots the call and its
  // arguments took, as well as the save area and the locals, leaves that whole range around the
  // new r6 known to lie in the stack (and, for a run of at most 64 bytes, its lines known to
  // hold no code) until r6 changes; a leave of the same size with r7 unchanged since then pops
  // exactly that frame, and the return address after it lies in the run too.
  void PlanFrames(const FastOp* ops, uint32_t n) {
    frame_lo_.assign(n, 0);
    frame_hi_.assign(n, 0);
    frame_lines_.assign(n, false);
    leave_free_.assign(n, 0);
    slot_proved_.assign(n, 0);
    int32_t lo = 0, hi = 0;
    bool lines = false, r7_known = false, ret_free = false, stored = false, called = false;
    unsigned written_since = 0;
    uint32_t call_return = 0;
    ret_known_.assign(n, 0);
    leave_kept_.assign(n, 0);
    leave_enter_.assign(n, -1);
    enter_values_.assign(n, {});
    enter_known_.assign(n, KnownConsts{});
    int32_t frame_enter = -1;
    uint32_t frame_size = 0;
    int64_t pushed = 0;  // bytes the current stack run pushed before the op
    for (uint32_t j = 0; j < n; j++) {
      const FastOp& o = ops[j];
      if (stack_run_[j]) pushed = 0;
      frame_lo_[j] = lo;
      frame_hi_[j] = hi;
      frame_lines_[j] = lines;
      const bool enter = o.kind == kOpEnter;
      if (o.kind == kOpLeave && r7_known && o.w == frame_size) {
        leave_free_[j] = ret_free ? 2 : 1;
        // Nothing stored since the enter: the save area still holds what the enter wrote, and
        // the registers written since are all the leave must load again (r6 always).
        if (!stored) {
          leave_kept_[j] = static_cast<uint8_t>(0x3E & ~written_since);
          leave_enter_[j] = frame_enter;  // r6 comes back as it was before that enter
        }
        // Nor into the slot above it, where the call right before the enter pushed the address
        // the return of that call compares: it still holds it.
        if (!stored && ret_free && called && j + 1 < n && ops[j + 1].kind == kFastRetOn && ops[j + 1].w == call_return)
          ret_known_[j + 1] = 1;
      }
      unsigned written = WrittenRegs(o);
      written_since |= written;
      stored |= StoresMemory(o) || o.op == kOpCall || o.op == kOpCallReg || o.op == kOpTrap;
      if (written & (1u << 6)) lo = hi = 0;
      if (written & (1u << 7)) r7_known = false;
      if (enter && stack_checked_[j] && pushed >= 4) {
        lo = -static_cast<int32_t>(o.w + 20);
        hi = static_cast<int32_t>(pushed + 4);
        lines = stack_checked_[j] == 2;
        r7_known = true;
        // The return's new sp must lie in the stack too: a word pushed before the call.
        ret_free = pushed >= 8;
        frame_size = o.w;
        frame_enter = static_cast<int32_t>(j);
        written_since = 0;
        stored = false;
        called = j > 0 && ops[j - 1].kind == kFastCallOn;
        if (called) call_return = ops[j - 1].ip + ops[j - 1].len;
      }
      // (A word pushed before the call in its run lies above its slot.)
      slot_proved_[j] = o.kind == kFastCallOn && stack_checked_[j] && pushed >= 4;
      if (stack_checked_[j] && Descent(o) > 0) pushed += Descent(o);
    }
  }
  // The local [r6 + disp, + size) lies in a frame the block opened itself.
  bool InFrame(int32_t disp, int size) const {
    return at_ < frame_lo_.size() && disp >= frame_lo_[at_] && static_cast<int64_t>(disp) + size <= frame_hi_[at_];
  }
  bool LocalChecked() const { return at_ < local_hoisted_.size() && local_hoisted_[at_]; }
  bool LocalStoreChecked() const { return LocalChecked() && hoist_lines_; }

  // The block's last op, when it is a jump, call or return the code can take itself.
  void Close(const FastOp& o) {
    // (After a conditional jump's test: the host calls change the processor's flags.)
    if (Chainable(o) && !VmIsConditionalJump(o.op)) HostFrames(at_);
    if (o.kind == kFastEnd) return Chain(0, o.ip);
    switch (o.op) {
      case kOpJmp: return Chain(0, o.w);
      case kOpJe:
      case kOpJne:
      case kOpJg:
      case kOpJge:
      case kOpJl:
      case kOpJle:
      case kOpJa:
      case kOpJae:
      case kOpJb:
      case kOpJbe: {
        NotTaken not_taken = JumpUnlessTaken(o, flags_live_, float_flags_live_);
        HostFrames(at_);
        Chain(0, o.w);
        not_taken.PatchTo(e_.At());
        HostFrames(at_);
        return Chain(1, o.ip + o.len);
      }
      case kOpCall:
        // Pushes the return address only once the way on is known.
        e_.Lea32(RAX, Mem{H(7), kNoIndex, -4});
        AliasCheck(RAX, 4);
        CheckStack(RAX);
        CheckStoreReg(RAX, 4);
        return Chain(0, o.w, [&] {
          e_.Lea32(RAX, Mem{H(7), kNoIndex, -4});
          e_.MovRR(H(7), RAX);
          e_.StoreImm32(Arena(RAX), o.ip + o.len);
        });
      case kOpRet: {
        // A host frame for this very slot: return through it (its pad compares the address).
        // Else the return address must lie in the stack and must not be the end mark; of the
        // two places the return remembers, the first is taken when it is where this return goes.
        if (deferred_leave_) {
          // The leave before it, made here: past a host frame for its slot, its new sp needs
          // no check.
          const FastOp& leave = ops_[at_ - 1];
          const int32_t w = static_cast<int32_t>(leave.w);
          const int32_t waits = r7_waits_;
          r7_waits_ = 0;
          e_.Lea32(RDX, Mem{H(7), kNoIndex, waits + w + 24});
          e_.OpMem({}, true, {0x3B}, RDX, Mem{RSP, kNoIndex, 8});  // cmp rdx, [rsp + 8]
          uint8_t* no_frame = e_.Jcc(kCcNE);
          for (int i = 0; i < 6; i++) e_.Load32(H(1 + i), Arena(RDX, 4 * i - 24));
          e_.Lea32(H(7), Mem{RDX, kNoIndex, 4});
          e_.RetPop(8);
          Emitter::Patch(no_frame, e_.At());
          // (sp - stack) + 4 < stack_size without wrapping: the new sp and the word the return
          // pops both lie in the stack. Else the interpreter makes the leave.
          e_.MovRR(RCX, RDX);
          e_.AluMem(5, RCX, Frame(kOffStack));
          e_.AluImm(0, RCX, 4, true);
          e_.AluMem(7, RCX, Frame(kOffStackSize64), true);
          if (waits) late_r7_stops_.push_back(LateR7Stop{e_.Jcc(kCcAE), at_ - 1, waits});
          else fixups_.push_back(Fixup{e_.Jcc(kCcAE), at_ - 1});
          for (int i = 0; i < 6; i++) e_.Load32(H(1 + i), Arena(RDX, 4 * i - 24));
          e_.MovRR(H(7), RDX);
        } else {
          e_.OpMem({}, true, {0x3B}, H(7), Mem{RSP, kNoIndex, 8});  // cmp r15, [rsp + 8]
          uint8_t* no_frame = e_.Jcc(kCcNE);
          e_.Lea32(H(7), Mem{H(7), kNoIndex, 4});
          e_.RetPop(8);
          Emitter::Patch(no_frame, e_.At());
          if (!ret_checked_) {  // (else r7 lies in the stack: no wrap)
            e_.Lea32(RAX, Mem{H(7), kNoIndex, 4});
            CheckStack(RAX);
            e_.AluImm(7, RCX, 4);
            StopIf(kCcB);
          }
        }
        // The return address is read where it lies, on top of the stack.
        const Mem address = Arena(H(7));
        e_.CmpMemImm(address, kEndMark);
        StopIf(kCcE);
        // Each of the two places goes on through a direct way of its own, set when the return
        // went on through its link: the way compares the return address with the start of the
        // block it names (the end mark, which no return reaches here, until it is set).
        auto pop = [&] { e_.Lea32(H(7), Mem{H(7), kNoIndex, 4}); };
        DirectWay ways[2];
        uint8_t* hit[2];
        for (int k = 0; k < 2; k++) {
          ways[k].unrun = 0;
          ways[k].gate = nullptr;
          e_.CmpMemImm(address, kEndMark);
          ways[k].target = e_.At() - 4;
          hit[k] = e_.Jcc(kCcE);
        }
        uint8_t* to_links[3] = {e_.Jmp(), nullptr, nullptr};
        for (int k = 0; k < 2; k++) {
          Emitter::Patch(hit[k], e_.At());
          uint8_t* stale = WayChecks(&ways[k], pop);
          Emitter::Patch(stale, e_.At());
          to_links[1 + k] = e_.Jmp();
        }
        for (uint8_t* p : to_links) Emitter::Patch(p, e_.At());
        MovImm64(e_, RDX, &o.next[0]);
        e_.Load32(RAX, Mem{RDX, kNoIndex, 0});
        e_.Test(RAX, RAX);
        uint8_t* no_first = e_.Jcc(kCcS);
        e_.ShlImm64(RAX, kCodeBlockShift);
        MovImm64(e_, RCX, blocks_);
        e_.Alu64(0, RAX, RCX);
        e_.Load32(RCX, address);
        e_.AluMem(7, RCX, Mem{RAX, kNoIndex, static_cast<int32_t>(offsetof(CodeBlock, start))});
        uint8_t* second = e_.Jcc(kCcNE);
        Emitter::Patch(no_first, e_.At());
        ChainFrom(RDX, true, pop, 0, &ways[0]);
        Emitter::Patch(second, e_.At());
        e_.AluImm(0, RDX, 4, true);  // the second place: next[1]
        return ChainFrom(RDX, true, pop, 0, &ways[1]);
      }
      default: return Leave(at_);
    }
  }

  // Jumps to the returned place when the conditional jump o is not taken: on the processor's
  // flags when they are still those of an integer compare, else on the flags in the frame.
  struct NotTaken {
    uint8_t* at[2] = {nullptr, nullptr};
    void PatchTo(const uint8_t* to) const {
      for (uint8_t* p : at)
        if (p) Emitter::Patch(p, to);
    }
  };
  // After an fsub whose next op is a conditional jump the code takes, the flags of its compare
  // are made again for the jump.
  bool FloatJccNext() const {
    const FastOp& next = ops_[at_ + 1];
    return !counted_ && VmIsConditionalJump(next.op) && (next.kind == kFastJccOn || next.kind == next.op);
  }
  NotTaken JumpUnlessTaken(const FastOp& o, bool flags_live, bool float_flags_live) {
    NotTaken out;
    if (float_flags_live) {
      // The flags of ucomiss: eq is ZF without PF, lt is CF without PF, below is 0.
      constexpr int kCcP = 0xA;
      uint8_t* taken = nullptr;
      switch (o.op) {
        case kOpJe:
        case kOpJbe:
          out.at[0] = e_.Jcc(kCcP);
          out.at[1] = e_.Jcc(kCcNE);
          break;
        case kOpJne:
        case kOpJa:
          taken = e_.Jcc(kCcP);
          out.at[0] = e_.Jcc(kCcE);
          break;
        case kOpJg:
          taken = e_.Jcc(kCcP);
          out.at[0] = e_.Jcc(kCcBE);
          break;
        case kOpJge:
          taken = e_.Jcc(kCcP);
          out.at[0] = e_.Jcc(kCcB);
          break;
        case kOpJl:
          out.at[0] = e_.Jcc(kCcP);
          out.at[1] = e_.Jcc(kCcAE);
          break;
        case kOpJle:
          out.at[0] = e_.Jcc(kCcP);
          out.at[1] = e_.Jcc(kCcA);
          break;
        case kOpJae: break;
        default: out.at[0] = e_.Jmp(); break;  // jb: never
      }
      if (taken) Emitter::Patch(taken, e_.At());
      return out;
    }
    if (flags_live) {
      static constexpr int kCc[] = {kCcE, kCcNE, 0xF, 0xD, kCcL, 0xE, kCcA, kCcAE, kCcB, kCcBE};
      out.at[0] = e_.Jcc(kCc[o.op - kOpJe] ^ 1);
      return out;
    }
    // taken = bit (eq | lt << 1 | below << 2) of the op's truth table
    e_.LoadU8(RAX, Frame(kOffEq));
    e_.LoadU8(RCX, Frame(kOffLt));
    e_.Alu(0, RCX, RCX);
    e_.Alu(1, RAX, RCX);
    e_.LoadU8(RCX, Frame(kOffBelow));
    e_.ShlImm(RCX, 2);
    e_.Alu(1, RAX, RCX);
    e_.MovImm(RCX, o.when);
    e_.Bt(RCX, RAX);
    out.at[0] = e_.Jcc(kCcAE);
    return out;
  }
  // A conditional jump inside the block: taken, it leaves the block (the ops after it do not
  // run, so the slice gets them back); not taken, the block goes on.
  void SideExit(const FastOp& o) {
    NotTaken not_taken = JumpUnlessTaken(o, jcc_flags_live_, jcc_float_flags_live_);
    if (counted_) {
      // The jump and the ops before it are counted; the interpreter goes on at its target.
      MaterializeStub(stale_);
      e_.AluImm(5, kCountReg, at_ + 1);
      EndAt(o.w);
    } else {
      // Back to the block's start past its first check (PastEntryCheck), where nothing reads the
      // flags before the next compare nor the plain constants the code there takes as known
      // before it sets them: those are written only where the code leaves instead (this op's
      // stops write them, and the way into the counted code).
      const bool past = PastEntryCheck(o.w, {});
      // The ops this jump follows are the block's first ones, which would make the same values
      // again: back past them (Repeats), the flags and the values they make left as they are.
      const uint32_t repeats = Repeats(o.w);
      // The same into another block that starts with the ops this jump follows.
      const AfterStart* after = past || repeats ? nullptr : AfterStartOf(o);
      const bool skip_flags = (past && entry_local_.flags_dead) || repeats || after;
      if (int_flags_.on && !skip_flags) SetFlagsFromCmp();  // kept only while the processor holds them here
      MaterializeStub(stale_);
      KnownConsts written = known_;
      skipped_known_ = known_;
      skipped_known_.mask &= past ? entry_local_.known & ~known_.local & ~known_.scaled : 0;
      if (repeats) {
        skipped_known_.mask = SameKnown(known_at_[repeats]);
        repeat_entry_ = op_entry_[repeats];
        if (!after_start_.ops && loop_entry_ == body_) NoteAfterStart(repeats);
      }
      AfterWay after_way;
      if (after) {
        skipped_known_.mask = after->known.mask;
        const uint8_t* body = BodyOf(o);
        after_way = AfterWay{body, body + after->entry};
      }
      written.mask &= ~skipped_known_.mask;
      WriteKnownStub(written);
      // The way on gives the borrowed registers back before its stops, whose stubs must not
      // read a scaled value's register then (it is written here already).
      known_at_[at_].mask &= ~known_at_[at_].scaled;
      HostFrames(at_);
      after_way_ = after_way;
      Chain(0, o.w, {}, o.left);
      skipped_known_.mask = 0;
      repeat_entry_ = nullptr;
      after_way_ = AfterWay{};
    }
    not_taken.PatchTo(e_.At());
    if (int_flags_.on && FlagsReadAhead(at_)) {
      SetFlagsFromCmp();
      int_flags_.on = false;
    }
  }

  // Goes on at target; `unrun` ops of this block after the current one did not run.
  void Chain(int which, uint32_t target, const std::function<void()>& commit = {}, uint32_t unrun = 0) {
    if (target == ops_[0].ip && !counted_ && block_count_ > 0) {
      // Back to this block's own start (a loop): it is current (it runs), so only the stop
      // flag, the code epoch and the slice count need a look.
      rax_live_ = false;
      CheckGlobals();
      rax_live_ = true;
      // An fsub's flags still pending (a jump inside the block back to its start) are written
      // unless the start sets them anew before anything reads them or may stop.
      if (flags_pending_ && !FlagsDeadFrom(0)) WriteFloatFlags();
      // The block's first code loads a local whose check the frame the block opened makes moot:
      // on past the check, with the address in rax as it leaves it.
      const uint8_t* entry = loop_entry_;
      if (repeat_entry_) {
        entry = repeat_entry_;
      } else if (PastEntryCheck(target, commit)) {
        e_.Lea32(RAX, Mem{H(6), kNoIndex, entry_local_.disp});
        entry = entry_local_.after;
      }
      uint8_t* retry = e_.At();
      // (The count waits in the frame while its register holds a local of the loop.)
      if (count_lent_) e_.SubMemImm(Frame(kOffCount), block_count_ - unrun);
      else e_.AluImm(5, kCountReg, block_count_ - unrun);
      if (commit) {
        uint8_t* short_slice = e_.Jcc(kCcB);
        commit();
        Emitter::Patch(e_.Jmp(), loop_entry_);
        Emitter::Patch(short_slice, e_.At());
      } else {
        Emitter::Patch(e_.Jcc(kCcAE), entry);
      }
      if (count_lent_) e_.AddMemImm(Frame(kOffCount), block_count_ - unrun);  // the count as it was
      else e_.AluImm(0, kCountReg, block_count_ - unrun);
      NextSlice(retry, count_lent_);
      Unborrow();
      if (flags_pending_) WriteFloatFlags();
      if (int_flags_.on) WriteIntFlags(int_flags_);
      WriteKnownStub(skipped_known_);
      MovImm64(e_, RAX, ops_);
      CountedTail(commit, unrun);
      return;
    }
    if (flags_pending_) WriteFloatFlags();
    Unborrow();
    ChainFixed(&ops_[at_].next[which], commit, unrun);
  }
  // A conditional jump back to the block's start right after the block's first k ops once more
  // (a recursive function's test before the call it then makes again: movl r0, $2; movl r2,
  // 8(r6); sub r2, r0): when those ops make the same values when run again (they read no
  // register they write before writing it, store nothing and cannot stop, but for the local the
  // frame holds) and this jump leaves the values, the compare and the registers as the code after
  // them takes them, the way back goes on right after them. Returns k, 0: none.
  uint32_t Repeats(uint32_t target) const {
    if (target != ops_[0].ip || counted_ || block_count_ == 0) return 0;
    if (!cached_.empty() || flags_pending_ || stale_ || !int_flags_.on) return 0;
    // (The local the block's code starts with, when a frame the block opened holds it.)
    const bool entry_free = PastEntryCheck(target, {});
    for (uint32_t k = std::min<uint32_t>(at_, 8); k > 0; k--) {
      bool same = true;
      unsigned written = 0, read_first = 0;
      for (uint32_t i = 0; i < k && same; i++) {
        const FastOp& a = ops_[i];
        const FastOp& b = ops_[at_ - k + i];
        const bool plain = a.kind != kFastCallOn && a.kind != kFastJccOn && a.kind != kFastRetOn &&
                           a.kind != kFastBuiltin && b.kind != kFastCallOn && b.kind != kFastJccOn &&
                           b.kind != kFastRetOn && b.kind != kFastBuiltin;
        same = plain && a.op == b.op && a.d == b.d && a.s == b.s && a.w == b.w && !FloatOp(a) && !StoresMemory(a) &&
               (CannotStop(i) || (entry_free && i == entry_local_.op));
        read_first |= ReadRegs(a) & ~written;
        written |= WrittenRegs(a);
      }
      if (!same || (read_first & written) || (written & 0xC0)) continue;
      if (ReadsFlags(ops_[k]) || (stack_checked_[k] && !stack_run_[k])) continue;
      if (hoist_at_ < k || stale_at_[k] || pending_at_[k]) continue;
      const IntFlags& f = int_flags_at_[k];
      const IntFlags& g = int_flags_;
      if (!f.on || f.a != g.a || f.plus != g.plus || f.a_imm != g.a_imm || f.b != g.b || f.b_imm != g.b_imm) continue;
      const KnownConsts& want = known_at_[k];
      if (want.scaled || SameKnown(want) != want.mask) continue;
      return k;
    }
    return 0;
  }
  // Publishes the block's way back past its first k ops (Repeats) for other blocks.
  void NoteAfterStart(uint32_t k) {
    AfterStart& a = after_start_;
    a.ops = k;
    a.entry = static_cast<int32_t>(op_entry_[k] - body_);
    a.known = known_at_[k];
    a.flags = int_flags_at_[k];
    a.frame_op = -1;
    for (uint32_t i = 0; i < k; i++) {
      a.first[i] = ops_[i];
      if (!CannotStop(i)) a.frame_op = static_cast<int32_t>(i);
    }
    a.frame_disp = entry_local_.disp;
    a.frame_size = entry_local_.size;
  }
  // The machine code of the block a side exit's link names, when it starts at the jump's target
  // and is translated; null otherwise.
  const uint8_t* BodyOf(const FastOp& o) const {
    const int32_t b = o.next[0], first = o.next[2];
    if (!blocks_ || b < 0 || first < 0 || blocks_[b].start != o.w || pool_[first].kind != kFastNative) return nullptr;
    const uint8_t* body;
    std::memcpy(&body, &pool_[first].next[0], sizeof body);
    return body;
  }
  // A side exit into another block right after ops the block starts with, which this code made
  // just before the jump: the block's way past them when that block takes the values, the
  // compare and the registers as this code leaves them (as Repeats for the block's own loop; the
  // conditions on the block's own ops were met when it published the way). Null: none.
  const AfterStart* AfterStartOf(const FastOp& o) const {
    if (counted_ || o.w == ops_[0].ip) return nullptr;
    if (!cached_.empty() || flags_pending_ || stale_ || !int_flags_.on || r7_pend_ || r7_late_ || r7_waits_)
      return nullptr;
    const uint8_t* body = BodyOf(o);
    if (!body) return nullptr;
    const AfterStart* a;
    std::memcpy(&a, body - sizeof a, sizeof a);
    if (!a || a->ops > at_) return nullptr;
    for (uint32_t i = 0; i < a->ops; i++) {
      const FastOp& x = a->first[i];
      const FastOp& y = ops_[at_ - a->ops + i];
      const bool plain =
          y.kind != kFastCallOn && y.kind != kFastJccOn && y.kind != kFastRetOn && y.kind != kFastBuiltin;
      if (!plain || x.op != y.op || x.d != y.d || x.s != y.s || x.w != y.w) return nullptr;
    }
    if (a->frame_op >= 0 && !InFrame(a->frame_disp, a->frame_size)) return nullptr;
    const IntFlags& f = a->flags;
    const IntFlags& g = int_flags_;
    if (!f.on || f.a != g.a || f.plus != g.plus || f.a_imm != g.a_imm || f.b != g.b || f.b_imm != g.b_imm)
      return nullptr;
    if (a->known.scaled || SameKnown(a->known) != a->known.mask) return nullptr;
    return a;
  }
  // The registers known in `want` that hold the same known values now.
  unsigned SameKnown(const KnownConsts& want) const {
    unsigned same = 0;
    for (int i = 0; i < 8; i++) {
      const unsigned bit = 1u << i;
      if (!(want.mask & bit) || !(known_.mask & bit) || (known_.scaled & bit)) continue;
      if ((want.local & bit) == (known_.local & bit) && want.value[i] == known_.value[i]) same |= bit;
    }
    return same;
  }
  // A loop back to the block's start goes on past the check of the local the block starts with,
  // as a frame the block opened holds it.
  bool PastEntryCheck(uint32_t target, const std::function<void()>& commit) const {
    return target == ops_[0].ip && !counted_ && block_count_ > 0 && entry_local_.after && !commit &&
           InFrame(entry_local_.disp, entry_local_.size);
  }
  // An fsub's flags may stay pending across the loop back to the block's start when the block
  // sets all three flags anew before anything could read them or stop (and they are written
  // wherever the code leaves instead).
  bool PendingFlagsLoopBack(const FastOp* ops, uint32_t n) const {
    const FastOp& last = ops[n];
    const bool jump =
        last.kind == kFastEnd || (last.kind == last.op && (last.op == kOpJmp || VmIsConditionalJump(last.op)));
    return !counted_ && jump && LoopsToItself(ops, n) && FlagsDeadFrom(0);
  }
  // The same for a compare's flags kept as its operands (see NoteCompare), across a loop back
  // that is the block's closing jump.
  bool IntFlagsLoopBack() const {
    const FastOp& last = ops_[n_];
    const uint32_t start = ops_[0].ip;
    const bool back = last.kind == kFastEnd ? last.ip == start : last.kind == kOpJmp && last.w == start;
    return !counted_ && back && block_count_ > 0 && FlagsDeadFrom(0);
  }
  // Where ChainFrom writes the block a fixed jump reached into the jump's own direct way on.
  struct DirectWay {
    uint8_t* gate;   // a jmp to the way through the link; a 5-byte nop once the direct way is set
                     // (null: the way reads kNeverChecked until it is set, and fails its check)
    uint8_t* block;  // imm64: the block's check serial field
    uint8_t* count;  // imm32: its instructions less the ones given back
    uint8_t* count_back;  // imm32: the same
    uint8_t* body;   // rel32 of the jmp to its machine code
    uint32_t unrun;
    // A return's way: imm32 of the compare with the return address, the block's start once set
    // (null: a fixed jump's way)
    uint8_t* target = nullptr;
  };
  // The link of a jump to a fixed place only ever names a block that starts there, and a block
  // never changes once made (code that changes makes a new one): so once the link is set, the
  // code goes on straight into that block's machine code under the same checks, the block's
  // serial read at a fixed address. A way whose block is no longer current goes through the
  // link again, which sets the way anew when it names another block.
  void ChainFixed(const int32_t* link, const std::function<void()>& commit, uint32_t unrun) {
    DirectWay way;
    way.unrun = unrun;
    // A way with effects of its own keeps a jump to the link until it is set, so that they
    // run once whatever serial the cache has reached.
    way.gate = commit ? e_.At() : nullptr;
    uint8_t* to_link = commit ? e_.Jmp() : nullptr;
    uint8_t* stale = WayChecks(&way, commit);
    for (uint8_t* p : {to_link, stale})
      if (p) Emitter::Patch(p, e_.At());
    if (after_way_.body) {
      // Through the link the block may have another translation, which takes everything made.
      WriteKnownStub(skipped_known_);
      if (int_flags_.on) WriteIntFlags(int_flags_);
    }
    MovImm64(e_, RDX, link);
    ChainFrom(RDX, false, commit, unrun, &way);
  }
  // The checks of a direct way and its jump into the block: the block checked under this serial,
  // no stop asked and no code changed, the block's count within the slice, then the op's effects.
  // Returns the jump taken when the block is not current; the code after it is reached when the
  // slice is too short and the run has no slice left: both go on through the link.
  uint8_t* WayChecks(DirectWay* way, const std::function<void()>& commit) {
    LoadAbs32(e_, &kNeverChecked);
    way->block = e_.At() - 8;
    e_.AluMem(7, RAX, Frame(kOffSerial));
    uint8_t* stale = e_.Jcc(kCcNE);
    rax_live_ = false;
    CheckGlobals();
    rax_live_ = true;
    // The block's instructions less the ones given back, a signed number: below 0 the slice
    // has too little left, and the count goes back as it was.
    uint8_t* retry = e_.At();
    e_.AluImm(5, kCountReg, 0);
    way->count = e_.At() - 4;
    if (commit) {
      uint8_t* short_slice = e_.Jcc(kCcS);
      commit();
      way->body = e_.Jmp();
      Emitter::Patch(short_slice, e_.At());
    } else {
      way->body = e_.Jcc(kCcS ^ 1);  // jns (its rel32 is set like a jmp's)
    }
    e_.AluImm(0, kCountReg, 0);
    way->count_back = e_.At() - 4;
    // A slice ends every few hundred instructions: the next one starts right here (the way's
    // checks were made), and only the last slice of the run goes through the link.
    NextSlice(retry);
    return stale;
  }
  // Sets the direct way from the link in rdx, its block's code in rcx (rax and rdi are free).
  // The bytes are written only when the way names another block: a write into code costs.
  void SetDirectWay(const DirectWay& way) {
    constexpr int kChecked = static_cast<int>(offsetof(CodeBlock, checked));
    constexpr int kCount = static_cast<int>(offsetof(CodeBlock, count));
    e_.Push(kCountReg);  // (rdi writes the code's bytes)
    e_.Load32(RAX, Mem{RDX, kNoIndex, 0});
    e_.ShlImm64(RAX, kCodeBlockShift);
    MovImm64(e_, RDI, reinterpret_cast<const uint8_t*>(blocks_) + kChecked);
    e_.Alu64(0, RAX, RDI);
    e_.LeaRip(RDI, way.block);
    e_.OpMem({}, true, {0x39}, RAX, Mem{RDI, kNoIndex, 0});  // cmp [rdi], rax
    uint8_t* same = e_.Jcc(kCcE);
    e_.Store64(Mem{RDI, kNoIndex, 0}, RAX);
    if (way.target) {
      constexpr int kStart = static_cast<int>(offsetof(CodeBlock, start));
      e_.Load32(RDX, Mem{RAX, kNoIndex, kStart - kChecked});
      e_.LeaRip(RDI, way.target);
      e_.Store32(Mem{RDI, kNoIndex, 0}, RDX);
    }
    e_.Load32(RAX, Mem{RAX, kNoIndex, kCount - kChecked});
    if (way.unrun) e_.AluImm(5, RAX, way.unrun);
    e_.LeaRip(RDI, way.count);
    e_.Store32(Mem{RDI, kNoIndex, 0}, RAX);
    e_.LeaRip(RDI, way.count_back);
    e_.Store32(Mem{RDI, kNoIndex, 0}, RAX);
    e_.LeaRip(RDI, way.body + 4);
    e_.MovRR64(RAX, RCX);
    e_.Alu64(5, RAX, RDI);
    e_.Store32(Mem{RDI, kNoIndex, -4}, RAX);
    if (way.gate) {
      e_.LeaRip(RDI, way.gate);
      e_.StoreImm32(Mem{RDI, kNoIndex, 0}, 0x00441F0Fu);  // nop dword [rax + rax*1 + 0]
      e_.StoreImm8(Mem{RDI, kNoIndex, 4}, 0);
    }
    Emitter::Patch(same, e_.At());
    e_.Pop(kCountReg);
  }
  // Goes on into the block the link at [link] names when the interpreter would: the link is
  // set, its block starts at the target (a return's: the address on top of the stack; a fixed
  // jump's link names no other block), was checked under this serial and fits the slice, nobody asked to stop and no code changed.
  // commit runs the op's own effects first. Otherwise leaves at the current op, untouched.
  void ChainFrom(int link, bool to_return_address, const std::function<void()>& commit, uint32_t unrun = 0,
                 const DirectWay* way = nullptr) {
    e_.Load32(RAX, Mem{link, kNoIndex, 0});
    e_.Test(RAX, RAX);
    StopIf(kCcS);
    e_.ShlImm64(RAX, kCodeBlockShift);
    MovImm64(e_, RCX, blocks_);
    e_.Alu64(0, RAX, RCX);
    if (to_return_address) {
      e_.Load32(RCX, Arena(H(7)));
      e_.AluMem(7, RCX, Mem{RAX, kNoIndex, static_cast<int32_t>(offsetof(CodeBlock, start))});
      StopIf(kCcNE);
    }
    e_.Load32(RCX, Mem{RAX, kNoIndex, static_cast<int32_t>(offsetof(CodeBlock, checked))});
    e_.AluMem(7, RCX, Frame(kOffSerial));
    StopIf(kCcNE);
    CheckGlobals();
    uint8_t* retry = e_.At();
    e_.Load32(RCX, Mem{RAX, kNoIndex, static_cast<int32_t>(offsetof(CodeBlock, count))});
    e_.Test(RCX, RCX);  // a block of no instruction runs in the interpreter's byte loop
    StopIf(kCcE);
    // The block's instructions less the ones given back, signed: the slice must have as many.
    if (unrun) e_.AluImm(5, RCX, unrun);
    e_.Alu(7, kCountReg, RCX);
    uint8_t* short_slice = e_.Jcc(kCcL);
    // Taken: the op's effects, the slice counter, then the next block's first op.
    if (commit) commit();
    e_.Alu(5, kCountReg, RCX);
    e_.Load32(RAX, Mem{link, kNoIndex, 8});
    e_.ShlImm64(RAX, kFastOpShift);
    MovImm64(e_, RCX, pool_);
    e_.Alu64(0, RAX, RCX);
    e_.CmpByteImm(Mem{RAX, kNoIndex, static_cast<int32_t>(offsetof(FastOp, kind))}, kFastNative);
    Emitter::Patch(e_.Jcc(kCcNE), exit_);
    e_.Load64(RCX, Mem{RAX, kNoIndex, static_cast<int32_t>(offsetof(FastOp, next))});
    if (way && after_way_.body) {
      // Past the block's first ops only in the translation that was looked at; the direct way
      // is set only to there.
      MovImm64(e_, RAX, after_way_.body);
      e_.Alu64(7, RCX, RAX);
      uint8_t* other = e_.Jcc(kCcNE);
      MovImm64(e_, RCX, after_way_.entry);
      SetDirectWay(*way);
      Emitter::Patch(other, e_.At());
    } else if (way) {
      SetDirectWay(*way);
    }
    e_.JmpReg(RCX);

    Emitter::Patch(short_slice, e_.At());
    NextSlice(retry);
    e_.Load32(RAX, Mem{link, kNoIndex, 8});
    e_.ShlImm64(RAX, kFastOpShift);
    MovImm64(e_, RCX, pool_);
    e_.Alu64(0, RAX, RCX);
    CountedTail(commit, unrun);
  }
  // The slice ends inside the next block, whose first op is in rax: its counted code runs the
  // ops left, when it has some that covers them; otherwise the code stops at the current op.
  void CountedTail(const std::function<void()>& commit, uint32_t unrun) {
    e_.Lea32(RDX, Mem{kCountReg, kNoIndex, static_cast<int32_t>(unrun)});  // the count with them given back
    e_.Test(RDX, RDX);
    StopIf(kCcE);
    e_.CmpByteImm(Mem{RAX, kNoIndex, static_cast<int32_t>(offsetof(FastOp, kind))}, kFastNative);
    StopIf(kCcNE);
    constexpr int kNext = static_cast<int>(offsetof(FastOp, next));
    e_.Load32(RCX, Mem{RAX, kNoIndex, kNext + 8});  // the ops the block's code covers
    e_.Alu(7, RCX, RDX);
    StopIf(kCcB);
    e_.Load32(RCX, Mem{RAX, kNoIndex, kNext + 12});  // its counted code, 0 when not made yet
    e_.Test(RCX, RCX);
    StopIf(kCcLE);
    if (unrun) e_.MovRR(kCountReg, RDX);
    if (commit) commit();
    MovImm64(e_, RDX, code_base_);
    e_.Alu64(0, RCX, RDX);
    e_.JmpReg(RCX);
  }

  // The slice has too little left for the next block: when the run has slices left, the next
  // one starts here, as the interpreter would start it between blocks, unless script memory was
  // released since this one began (then the interpreter compares its blocks with memory first).
  // Goes back to `retry` with the count refilled; rax is kept.
  void NextSlice(const uint8_t* retry, bool count_lent = false) {
    e_.CmpMemImm(Frame(kOffSlicesLeft), 0);
    uint8_t* last = e_.Jcc(kCcE);
    MovImm64(e_, RCX, &arena_detail::g_release_epoch);
    e_.Load32(RCX, Mem{RCX, kNoIndex, 0});
    e_.AluMem(7, RCX, Frame(kOffReleased));
    StopIf(kCcNE);
    e_.SubMemImm(Frame(kOffSlicesLeft), 1);
    if (count_lent) e_.AddMemImm(Frame(kOffCount), 255);
    else e_.AluImm(0, kCountReg, 255);
    Emitter::Patch(e_.Jmp(), retry);
    Emitter::Patch(last, e_.At());
  }

  // Nobody asked the scripts to stop and no code changed since the interpreter last looked
  // (read through rax where rax_live_ is off, a shorter way, else through rcx).
  void CheckGlobals() {
    // The code epoch and the stop flag in one load, against the epoch seen and a flag of 0.
    if (!rax_live_) {
      LoadAbs64(e_, &g_vm_watch);
      e_.AluMem(7, RAX, Frame(kOffSeenEpoch), true);
      StopIf(kCcNE);
      return;
    }
    MovImm64(e_, RCX, &g_vm_watch);
    e_.Load64(RCX, Mem{RCX, kNoIndex, 0});
    e_.AluMem(7, RCX, Frame(kOffSeenEpoch), true);
    StopIf(kCcNE);
  }

  // The arena check of [a, a + n) for an address in a register: (a - first) + n <= room.
  void CheckReg(int a, uint32_t n) {
    if (t_range_checks_off) return;
    e_.Lea32(RCX, Mem{a, kNoIndex, -static_cast<int32_t>(kArenaFirstAddress)});
    if (n == 1 || n == 2 || n == 4) {
      // (a - first) <= room - n, the bound kept ready for the usual sizes
      e_.AluMem(7, RCX, Frame(kOffRoomLess + 8 * (n == 1 ? 0 : n == 2 ? 1 : 2)), true);
    } else {
      e_.AluImm(0, RCX, n, true);
      e_.AluMem(7, RCX, Frame(kOffRoom), true);
    }
    StopIf(kCcG);  // signed, as the room may be negative
  }
  // An address in script register r that an earlier op of this pass checked for as many bytes is
  // not checked again (x[i] += y loads and stores through copies of one address): the
  // committed top only grows. Copies share the value's number; any other write gives a new one.
  void CheckValue(int r, uint32_t n) {
    for (const auto& c : checked_values_)
      if (c.first == value_of_[r] && c.second >= n) return;
    CheckReg(H(r), n);
    checked_values_.emplace_back(value_of_[r], n);
  }
  // The arena check of the local [r6 + disp, + n) (its address in rax), unless an earlier op of
  // this pass checked it for the same value of r6: also the one a leave restores, when nothing
  // was stored since the enter that saved it (a call the block went on through and its return).
  void CheckLocal(int32_t disp, uint32_t n) {
    for (const CheckedLocal& c : checked_locals_)
      if (c.r6 == value_of_[6] && disp >= c.lo && static_cast<int64_t>(disp) + n <= c.hi) return;
    CheckReg(RAX, n);
    checked_locals_.push_back(CheckedLocal{value_of_[6], disp, static_cast<int64_t>(disp) + n});
  }
  // The local [r6 + disp, + n) lies inside one an earlier op of this pass checked for the same
  // value of r6 (CheckLocal) at a displacement from 0 up to the arena's first address: r6 + that
  // displacement did not wrap (a wrapped one lies below the first address and fails the check),
  // so neither does r6 + disp, and [arena + r6 + disp] is the local.
  bool LocalProved(int32_t disp, uint32_t n) const {
    for (const CheckedLocal& c : checked_locals_)
      if (c.r6 == value_of_[6] && c.lo >= 0 && c.lo < static_cast<int32_t>(kArenaFirstAddress) && disp >= c.lo &&
          static_cast<int64_t>(disp) + n <= c.hi)
        return true;
    return false;
  }
  void SameValues(const FastOp& o) {
    unsigned written = WrittenRegs(o);
    if (o.kind != kFastCallOn && o.kind != kFastBuiltin && o.op == kOpMovRR) {
      value_of_[o.d] = value_of_[o.s];
      written &= ~(1u << o.d);
    }
    for (int r = 0; r < 8; r++)
      if (written & (1u << r)) value_of_[r] = next_value_++;
  }
  // A fixed address is checked once: the committed top only grows.
  bool FixedOk(uint32_t a, uint32_t n) const { return a >= kArenaFirstAddress && static_cast<uint64_t>(a) + n <= top_; }
  // Stop when a store to [a, a + n) may touch cached code, as NoteCodeStore tells: code in its
  // line ends after its first byte, or it reaches into the next line and that one holds any (the
  // interpreter then stores and makes the same check). Code and data rarely share a line, and
  // where they do (a program's globals right after its code) the store still passes. a in a
  // register other than rcx and rdx.
  void CheckStoreReg(int a, uint32_t n) {
    e_.MovRR(RDX, a);
    e_.ShrImm(RDX, 6);
    if (lines_borrowed_) std::abort();  // rsi is lent only to blocks that make no such check
    // Mostly neither line holds code: one look at both bytes (the map has a spare line at its end).
    if (n > 1) {
      e_.OpMem({0x66}, false, {0x83}, 7, Mem{RSI, RDX, 0});  // cmp word [rsi + rdx], 0
      e_.Byte(0);
    } else {
      e_.CmpByteImm(Mem{RSI, RDX, 0}, 0);
    }
    uint8_t* clear = e_.Jcc(kCcE);
    e_.Alu64(0, RDX, RSI);
    e_.MovRR(RCX, a);
    e_.AluImm(4, RCX, 63);
    e_.CmpByteReg(Mem{RDX, kNoIndex, 0}, RCX);
    StopIf(kCcA);
    if (n > 1) {
      e_.AluImm(0, RCX, n);
      e_.AluImm(7, RCX, 64);
      uint8_t* one_line = e_.Jcc(kCcBE);
      e_.CmpByteImm(Mem{RDX, kNoIndex, 1}, 0);
      StopIf(kCcNE);
      Emitter::Patch(one_line, e_.At());
    }
    Emitter::Patch(clear, e_.At());
  }
  void CheckStoreFixed(uint32_t a, uint32_t n) {
    e_.MovImm(RAX, a);
    CheckStoreReg(RAX, n);
  }
  // The stack check: (v - stack) < stack_size, v in a register; leaves v - stack in rcx.
  void CheckStack(int v) {
    e_.MovRR(RCX, v);
    e_.AluMem(5, RCX, Frame(kOffStack));
    e_.AluMem(7, RCX, Frame(kOffStackSize));
    StopIf(kCcAE);
  }
  void SetFlagsFromCmp() {
    e_.SetccMem(kCcE, Frame(kOffEq));
    e_.SetccMem(kCcL, Frame(kOffLt));
    e_.SetccMem(kCcB, Frame(kOffBelow));
  }

  void Load(int size, bool sign, int dst, const Mem& m) {
    if (size == 4) e_.Load32(dst, m);
    else if (size == 2) sign ? e_.LoadS16(dst, m) : e_.LoadU16(dst, m);
    else sign ? e_.LoadS8(dst, m) : e_.LoadU8(dst, m);
  }
  void Store(int size, const Mem& m, int src) {
    if (size == 4) e_.Store32(m, src);
    else if (size == 2) e_.Store16(m, src);
    else e_.Store8(m, src);
  }

  // A push whose slot its stack run checked (r7 - 4 does not wrap): the word from register src,
  // or imm when src is -1.
  void PushChecked(int src, uint32_t imm) {
    r7_pend_ -= 4;
    if (src >= H(0) && src <= H(5) && at_ < fold_last_) {
      slot_ = SlotWord{src - 8, r7_pend_, 0, false, at_};
      touched_ = 0;
    }
    if (src >= 0) e_.Store32(Arena(H(7), r7_pend_), src);
    else e_.StoreImm32(Arena(H(7), r7_pend_), imm);
    if (at_ >= fold_last_) FlushR7();
  }
  // Inside a stack run whose ops cannot stop and that ends with an enter, r7's register lags
  // behind by r7_pend_ until that enter: the run moves it once.
  void PlanFold(uint32_t total) {
    if (total > 64) return;
    const IntFlags& f = int_flags_;
    if (f.on && (f.a == 7 || f.plus == 7 || f.b == 7)) return;  // a kept compare reads r7's register
    int64_t moved = 0;
    for (uint32_t k = at_; k < n_; k++) {
      const FastOp& o = ops_[k];
      if (stack_checked_[k] != 2) return;
      if (o.kind != kFastCallOn && o.op == kOpPush && o.s == 7) return;
      if (Descent(o) > 0) moved += Descent(o);
      if (moved == total) {
        // Only a run that opens a frame: a push and a call of a builtin's stub computed in place
        // ran slower with their moves made at once (measured on the abs loop).
        if (o.kind != kFastCallOn && o.op == kOpEnter) fold_last_ = k;
        return;
      }
    }
  }
  // A word a stack run's push stored from script register reg's own register, which an enter of
  // that run then framed at r6 + disp: while no code writes that register (touched_), nothing
  // stores and r6 stays, the register still holds the word, and a load of it into the same
  // register makes no code (the compiler's callee reads its argument right after its enter).
  struct SlotWord {
    int reg = -1;  // -1: none
    int32_t pend = 0;
    int32_t disp = 0;
    bool framed = false;
    uint32_t push = 0;  // the op that made it
  };
  void TrackSlot(const FastOp& o) {
    if (slot_.reg < 0 || (at_ == slot_.push && !slot_.framed)) return;
    const bool plain = o.kind != kFastCallOn && o.kind != kFastJccOn && o.kind != kFastRetOn && o.kind != kFastBuiltin;
    bool keeps = false;
    if (o.kind == kFastCallOn) {
      keeps = !slot_.framed && stack_checked_[at_] == 2;
    } else if (plain && (o.op == kOpMovImm || o.op == kOpMovLabel)) {
      keeps = !counted_ && o.d < 6;  // known: no code
    } else if (plain && o.op == kOpNop) {
      keeps = true;
    } else if (plain && o.op == kOpXchg) {
      keeps = !slot_.framed;
      touched_ |= xchg_wrote_;
    } else if (plain && o.op == kOpPush) {
      keeps = !slot_.framed && at_ < fold_last_;
    } else if (plain && o.op == kOpEnter) {
      keeps = slot_.framed && stack_checked_[at_] == 2;  // (framed by this one)
    }
    if (!keeps || (touched_ & (1u << slot_.reg))) slot_ = SlotWord{};
  }
  // After the current exchange o, nothing reads what register r holds: an op that cannot stop
  // surely writes it before any op reads it, and nothing before can stop or leave. The kept
  // compare may name it after the exchange only when it dies first as well.
  bool SwappedDead(const FastOp& o, int r) const {
    if (counted_) return false;
    const IntFlags& f = int_flags_;
    const int before = r == o.d ? o.s : o.d;  // the register whose name r takes in the compare
    const bool named = f.on && ((f.a != kInFrame && f.a == before) || f.plus == before ||
                                (f.b >= 0 && f.b != kInFrame && f.b == before));
    if (named && !FlagsDeadFrom(at_ + 1)) return false;
    const unsigned bit = 1u << r;
    for (uint32_t k = at_ + 1; k < n_; k++) {
      const FastOp& x = ops_[k];
      const bool plain =
          x.kind != kFastCallOn && x.kind != kFastJccOn && x.kind != kFastRetOn && x.kind != kFastBuiltin;
      // (An enter saves r1..r6.)
      if ((plain && x.op == kOpEnter ? 0x7Eu : ReadRegs(x)) & bit) return false;
      if (!CannotStop(k)) return false;
      if (!plain || x.d != r) continue;
      switch (x.op) {
        case kOpMovImm:
        case kOpMovLabel:
        case kOpLea:
        case kOpMovRR:
        case kOpLoadLocL:
        case kOpLoadSymL: return true;
        default: break;
      }
    }
    return false;
  }
  // An enter's save of script register i: a known constant as it is (TakesKnown).
  void SaveReg(const Mem& m, int i) {
    if (Known(i)) e_.StoreImm32(m, known_.value[i]);
    else e_.Store32(m, H(i));
  }
  // The save area an enter (the current op) writes: the words of r1..r6 an earlier enter of this
  // block left there holding what this one would store (bit i - 1 for ri). Nothing wrote them
  // since (FollowSavedAreas), and nothing enters a block past an op that changes r6 or r7 (the
  // ways back past a block's first ops, Repeats, skip none of those), so on every way to this op
  // the words hold them: storing them again changes no byte, at a stop, a slice's end or an error
  // alike. (An area proved in the stack and free of cached code: the interpreter's store would
  // move no epoch either.)
  unsigned SameSaved() const {
    unsigned same = 0;
    for (const SavedArea& a : saved_areas_) {
      if (a.at != r7_moved_ - 24) continue;
      for (int i = 0; i < 6; i++) {
        const int r = 1 + i;
        const bool c = (a.consts >> i) & 1;
        if (c ? Known(r) && known_.value[r] == a.value[i] : !Known(r) && value_of_[r] == a.value[i]) same |= 1u << i;
      }
    }
    return same;
  }
  void NoteSavedArea() {
    SavedArea a{r7_moved_ - 24, 0, {}};
    for (int i = 0; i < 6; i++) {
      const int r = 1 + i;
      if (Known(r)) a.consts |= 1u << i;
      a.value[i] = Known(r) ? known_.value[r] : value_of_[r];
    }
    DropSavedAreas(a.at, 24);
    saved_areas_.push_back(a);
    area_noted_ = at_;
  }
  void DropSavedAreas(int64_t at, int64_t size) {
    std::erase_if(saved_areas_, [&](const SavedArea& a) { return a.at < at + size && at < a.at + 24; });
  }
  // After op o: the save areas it wrote into are no longer known, and r7 moved.
  void FollowSavedAreas(const FastOp& o) {
    const bool plain = o.kind != kFastCallOn && o.kind != kFastJccOn && o.kind != kFastRetOn && o.kind != kFastBuiltin;
    if (o.kind == kFastCallOn || (plain && (o.op == kOpPush || o.op == kOpPushImm))) {
      DropSavedAreas(r7_moved_ - 4, 4);
    } else if (plain && o.op == kOpEnter) {
      if (area_noted_ != at_) DropSavedAreas(r7_moved_ - 24, 24);
    } else if (o.kind == kFastBuiltin || StoresMemory(o) || o.op == kOpCall || o.op == kOpCallReg || o.op == kOpTrap) {
      saved_areas_.clear();
    }
    if (!MovesR7(o, &r7_moved_)) {
      saved_areas_.clear();
      r7_moved_ = 0;
    }
  }
  void FlushR7() {
    if (r7_pend_) e_.Lea32(H(7), Mem{H(7), kNoIndex, r7_pend_});
    r7_pend_ = 0;
    fold_last_ = 0;
  }
  // A return the block goes on through, followed by the caller's pop of the arguments
  // (add r7, $n): the two move r7 at once, as nothing can stop the code between them. Returns n.
  int32_t PopFollows() {
    if (counted_ || at_ + 1 >= n_) return 0;
    const FastOp& a = ops_[at_ + 1];
    if (a.kind != kOpAddImm || a.d != 7 || a.w > 4096) return 0;
    pop_done_ = true;
    return static_cast<int32_t>(a.w);
  }
  // The current return is the stub's of a builtin computed in place, called right before it from
  // inside a stack run that checked the call's slot and the one above it (the call is not the
  // run's first op): the return address is known on top, and r7 + 4 lies in the stack.
  bool RetOfCheckedCall(uint32_t at) const {
    if (at < 2 || ops_[at - 1].kind != kFastBuiltin || !SameAs(ops_[at - 1])) return false;
    const uint32_t call = at - 2;
    return ops_[call].kind == kFastCallOn && stack_checked_[call] != 0 && stack_run_[call] == 0;
  }
  // A whole word whose next use takes it as a float goes straight into its SSE register.
  void LoadFrom(int kind, int size, bool sign, const FastOp& o) {
    float_loaded_ = size == 4 && NextUseIsFloat(n_, o.d);
    auto load = [&](const Mem& m) {
      if (float_loaded_) e_.MovdLoad(X(o.d), m);
      else Load(size, sign, H(o.d), m);
    };
    if (kind == 0) {  // fixed address
      if (!FixedOk(o.w, size)) {
        float_loaded_ = false;
        return StopAlways();
      }
      load(Mem{RBX, kNoIndex, static_cast<int32_t>(o.w)});
    } else if (kind == 1 && (LocalChecked() || InFrame(static_cast<int32_t>(o.w), size))) {
      // local: r6 + w, checked to lie in the arena; the word a push put there may still be in
      // the register loaded (SlotWord)
      if (size == 4 && !float_loaded_ && slot_.framed && o.d == slot_.reg && static_cast<int32_t>(o.w) == slot_.disp &&
          !(touched_ & (1u << o.d)))
        return;
      load(LocalMem(static_cast<int32_t>(o.w)));
    } else if (kind == 1 && e_.At() != loop_entry_ && LocalProved(static_cast<int32_t>(o.w), size)) {
      load(LocalMem(static_cast<int32_t>(o.w)));
    } else if (kind == 1) {
      const bool first = e_.At() == loop_entry_ && !counted_;
      e_.Lea32(RAX, Mem{H(6), kNoIndex, static_cast<int32_t>(o.w)});
      CheckLocal(static_cast<int32_t>(o.w), size);
      if (first)
        entry_local_ = EntryLocal{e_.At(), static_cast<int32_t>(o.w), size, FlagsDeadFrom(at_ + 1), known_.mask, at_};
      load(Arena(RAX));
    } else {  // through rS
      if (!LocalChecked()) CheckValue(o.s, size);
      load(Arena(H(o.s)));
    }
  }
  void StoreTo(int kind, int size, const FastOp& o) {
    const bool from_xmm = StoresFromXmm(o);
    auto store = [&](const Mem& m) {
      if (from_xmm) e_.MovdStore(m, X(o.s));
      else Store(size, m, H(o.s));
    };
    if (kind == 0) {
      if (!FixedOk(o.w, size)) return StopAlways();
      AliasCheckFixed(o.w, size);
      CheckStoreFixed(o.w, size);
      store(Mem{RBX, kNoIndex, static_cast<int32_t>(o.w)});
    } else if (kind == 1 && (LocalStoreChecked() || (InFrame(static_cast<int32_t>(o.w), size) && frame_lines_[at_]))) {
      store(LocalMem(static_cast<int32_t>(o.w)));
    } else {
      int a = RAX;
      if (kind == 1) {
        e_.Lea32(RAX, Mem{H(6), kNoIndex, static_cast<int32_t>(o.w)});
      } else {
        a = H(o.d);
        if (!KnownLocal()) AliasCheck(a, size);
      }
      if (LocalChecked() || (kind == 1 && InFrame(static_cast<int32_t>(o.w), size))) {
      } else if (kind == 2) {
        CheckValue(o.d, size);
      } else {
        CheckLocal(static_cast<int32_t>(o.w), size);
      }
      if (!LocalStoreChecked()) CheckStoreReg(a, size);
      store(Arena(a));
    }
  }
  void ZeroTest(int kind, int size, const FastOp& o) {
    if (kind == 0) {
      if (!FixedOk(o.w, size)) return StopAlways();
      Load(size, false, RAX, Mem{RBX, kNoIndex, static_cast<int32_t>(o.w)});
    } else if (LocalChecked() || InFrame(static_cast<int32_t>(o.w), size)) {
      Load(size, false, RAX, LocalMem(static_cast<int32_t>(o.w)));
    } else {
      e_.Lea32(RAX, Mem{H(6), kNoIndex, static_cast<int32_t>(o.w)});
      if (!LocalChecked()) CheckReg(RAX, size);
      Load(size, false, RAX, Arena(RAX));
    }
    e_.Test(RAX, RAX);
    e_.SetccMem(kCcE, Frame(kOffEq));
  }
  // ++/-- through rS on a byte, word or long; rD gets the new or the old value.
  void Step(int size, int32_t delta, bool pre, const FastOp& o) {
    int a = H(o.s);
    if (!KnownLocal()) AliasCheck(a, size);
    if (!LocalChecked()) CheckValue(o.s, size);
    if (!LocalStoreChecked()) CheckStoreReg(a, size);
    Load(size, false, RAX, Arena(a));
    e_.Lea32(RCX, Mem{RAX, kNoIndex, delta});
    Store(size, Arena(a), RCX);
    if (pre && size < 4) Load(size, false, RCX, Arena(a));
    e_.MovRR(H(o.d), pre ? RCX : RAX);
  }
  // The SSE register a float op takes its source from (see DeadCopyUse).
  int Source(const FastOp& o) {
    if (src_cache_[at_] >= 0) return XC(src_cache_[at_]);
    ToXmm(o.s);
    return X(o.s);
  }
  void Float(int sse_op, const FastOp& o) {
    ToXmm(o.d);
    const int src = Source(o);
    e_.Sse(sse_op, X(o.d), src);
    FloatResult(o.d);
  }
  // A builtin called in place: its words (in the arena, else the interpreter takes the
  // trap) copied to the frame, the script registers the call may clobber kept there, r0 its result.
  void CallPure(const FastOp& o) {
    if (TrapSameAs fn = SameAs(o)) return SameAsBuiltin(fn);
    const TrapTraits* traits = TrapTraitsOf(o.w & 0xFFFF);
    int argc = traits->argc;
    e_.Lea32(RAX, Mem{H(7), kNoIndex, 4});
    CheckReg(RAX, static_cast<uint32_t>(argc) * 4);
    for (int i = 0; i < argc; i++) {
      e_.Load32(RCX, Arena(RAX, 4 * i));
      e_.Store32(Frame(kOffArgs + 4 * i), RCX);
    }
    if (traits->shared) {
      // shared(number, args): when it declines, the code stops before the op with every
      // register as it was (r0 included), and the interpreter makes the call a trap. The op
      // began by writing every register back, so its stops write nothing back from the SSE
      // registers (the callee may have changed them). No stop of this op comes before that: the
      // checks made ahead of ops (stack runs, locals) are never placed at an in-place call.
      stale_at_[at_] = 0;
      for (int i = 0; i < 4; i++) e_.Store32(Frame(4 * i), H(i));
      e_.Store32(Frame(kOffCount), kCountReg);
      e_.MovImm(RDI, o.w & 0xFFFF);
      e_.Lea64(RSI, Frame(kOffArgs));
      MovImm64(e_, RAX, reinterpret_cast<const void*>(traits->shared));
      e_.CallReg(RAX);
      e_.Test(RAX, RAX);
      for (int i = 0; i < 4; i++) e_.Load32(H(i), Frame(4 * i));
      e_.Load64(RSI, Frame(kOffLines));
      e_.Load32(kCountReg, Frame(kOffCount));
      valid_ = 0;  // the callee may have changed any SSE register
      ReloadCached();
      StopIf(kCcE);
      e_.Load32(H(0), Frame(kOffArgs));
      return;
    }
    for (int i = 1; i < 4; i++) e_.Store32(Frame(4 * i), H(i));
    e_.Store32(Frame(kOffCount), kCountReg);
    e_.Lea64(RDI, Frame(kOffArgs));
    MovImm64(e_, RAX, reinterpret_cast<const void*>(traits->direct));
    e_.CallReg(RAX);
    e_.MovRR(H(0), RAX);
    for (int i = 1; i < 4; i++) e_.Load32(H(i), Frame(4 * i));
    e_.Load64(RSI, Frame(kOffLines));
    e_.Load32(kCountReg, Frame(kOffCount));
    valid_ = 0;  // the callee may have changed any SSE register
    ReloadCached();
  }
  // The register that holds the current builtin's word, pushed right before the call of its stub
  // (push rS, then at most a few register moves, then the call), else -1.
  int PushedWord(uint32_t at) const {
    if (at < 2 || ops_[at - 1].kind != kFastCallOn) return -1;
    auto plain = [](const FastOp& o) {
      return o.kind != kFastCallOn && o.kind != kFastBuiltin && o.kind != kFastJccOn && o.kind != kFastRetOn;
    };
    for (uint32_t p = at - 1; p-- > 0 && p + 6 > at;) {
      const FastOp& o = ops_[p];
      if (!plain(o)) return -1;
      if (o.op == kOpPush && o.s != 7) {
        int reg = o.s;  // where the word is, through the moves after the push
        for (uint32_t k = p + 1; k + 1 < at; k++) {
          const FastOp& m = ops_[k];
          if (m.op == kOpXchg) reg = reg == m.d ? m.s : reg == m.s ? m.d : reg;
          else if (m.d == reg) return -1;  // a move over it
        }
        return reg;
      }
      const bool move = o.op == kOpMovRR || o.op == kOpXchg || o.op == kOpMovImm || o.op == kOpNop;
      if (!move || o.d == 7 || (o.op != kOpMovImm && o.s == 7)) return -1;
    }
    return -1;
  }
  // The builtin's function of its word computed in place, as bit for bit as its handler would.
  // Nothing is called, so the cached locals stay in their registers.
  void SameAsBuiltin(TrapSameAs fn) {
    // The word was pushed from a register right before the call of the stub: it is taken from
    // there (the push checked its slot), not read back through memory.
    const int pushed = PushedWord(at_);
    if (pushed < 0) {
      Materialize(1u << 7);
      e_.Lea32(RAX, Mem{H(7), kNoIndex, 4});
      CheckReg(RAX, 4);
    }
    if (fn == kTrapSqrt) {
      // Rounded once either way: double has more than twice single's precision, and the
      // default NaN and a quieted NaN's payload come out the same.
      if (pushed >= 0) {
        ToXmm(pushed);
        e_.Sse(0x51, X(0), X(pushed));
      } else {
        e_.MovdLoad(X(0), Arena(RAX));
        e_.Sse(0x51, X(0), X(0));
      }
      Wrote(1u << 0);
      FloatResult(0);
      return;
    }
    if (pushed < 0) e_.Load32(RCX, Arena(RAX));
    else if (stale_ & (1u << pushed)) e_.MovdFromXmm(RCX, X(pushed));
    else e_.MovRR(RCX, H(pushed));
    switch (fn) {
      case kTrapAbs:
        e_.MovRR(RAX, RCX);
        e_.Unary(3, RAX);
        e_.Cmov(kCcL, RAX, RCX);  // -x < 0 without overflow: x > 0
        break;
      case kTrapSgn:
        e_.AluImm(4, RAX, 0);
        e_.AluImm(4, RDX, 0);
        e_.Test(RCX, RCX);
        e_.SetccReg(kCcG, RAX);
        e_.SetccReg(kCcL, RDX);
        e_.Alu(5, RAX, RDX);
        break;
      default: {  // fabs
        e_.MovRR(RAX, RCX);
        e_.AluImm(4, RAX, 0x7FFFFFFFu);
        e_.AluImm(7, RAX, 0x7F800000u);
        uint8_t* number = e_.Jcc(kCcBE);
        e_.AluImm(1, RAX, 0x00400000u);  // a NaN comes back quiet
        Emitter::Patch(number, e_.At());
        break;
      }
    }
    e_.MovRR(H(0), RAX);
    Wrote(1u << 0);
  }
  // rD = rD + rS or rD * rS, one of them scaled and the other a constant (FoldsScaled).
  void AddScaled(const FastOp& o) {
    const int x = Scaled(o.d) ? o.d : o.s;
    SetScaled(o.d, known_.gpr[x], known_.shift[x], known_.value[o.d] + known_.value[o.s]);
  }
  void MulScaled(const FastOp& o) {
    const int x = ScaleBy(o.d, o.s) >= 0 ? o.d : o.s, y = x == o.d ? o.s : o.d;
    SetScaled(o.d, known_.gpr[x], known_.shift[x] + ScaleBy(x, y), known_.value[x] * known_.value[y]);
  }
  void Op(const FastOp& o) {
    int d = H(o.d), s = H(o.s);
    if (o.kind == kFastBuiltin) return CallPure(o);
    if (o.kind == kFastJccOn) return SideExit(o);
    if (o.kind == kFastRetOn) {
      // The return of a call this block made: on when the stack holds the call's return
      // address, else the interpreter returns wherever it says.
      if (RetOfCheckedCall(at_)) {
        // The word on top is the one the call stored: nothing between wrote memory or moved r7.
        e_.Lea32(H(7), Mem{H(7), kNoIndex, 4 + PopFollows()});
        return;
      }
      if (ret_checked_) {
        ret_checked_ = false;
        const int32_t late = r7_late_;
        r7_late_ = 0;
        if (!ret_known_[at_]) {
          e_.CmpMemImm(Arena(H(7), late), o.w);
          if (late) late_r7_stops_.push_back(LateR7Stop{e_.Jcc(kCcNE), at_, late});
          else StopIf(kCcNE);
        }
        const int32_t move = late + 4 + PopFollows();
        if (R7WaitsForLeave(at_ + (pop_done_ ? 2 : 1))) r7_waits_ += move;
        else e_.Lea32(H(7), Mem{H(7), kNoIndex, move});
        return;
      }
      e_.Lea32(RAX, Mem{H(7), kNoIndex, 4});
      CheckStack(RAX);
      e_.AluImm(7, RCX, 4);
      StopIf(kCcB);
      e_.CmpMemImm(Arena(RAX, -4), o.w);
      StopIf(kCcNE);
      if (int32_t more = PopFollows()) e_.Lea32(H(7), Mem{RAX, kNoIndex, more});
      else e_.MovRR(H(7), RAX);
      return;
    }
    if (o.kind == kFastCallOn) {
      // Push the return address and go on at the target, which the block continues with.
      if (stack_checked_[at_] == 2) return PushChecked(-1, o.ip + o.len);
      e_.Lea32(RAX, Mem{H(7), kNoIndex, -4});
      CheckStackSlot(RAX, 4);
      e_.MovRR(H(7), RAX);
      e_.StoreImm32(Arena(RAX), o.ip + o.len);
      return;
    }
    switch (o.op) {
      case kOpNop: return;
      case kOpXchg: {
        if (o.d == o.s) return;
        // A known constant swaps without being written: the other value is copied over.
        const bool kd = o.d < 6 && o.s < 6 && Known(o.d), ks = o.d < 6 && o.s < 6 && Known(o.s);
        const uint32_t vd = known_.value[o.d], vs = known_.value[o.s];
        // A side whose new value nothing reads is not written.
        const unsigned bd = 1u << o.d, bs = 1u << o.s;
        if (kd && ks) {
          SetKnown(o.d, vs);
          SetKnown(o.s, vd);
          xchg_wrote_ = 0;
        } else if (kd) {
          const bool dead = SwappedDead(o, o.d);
          if (!dead) e_.MovRR(d, s);
          SetKnown(o.s, vd);
          xchg_wrote_ = dead ? 0 : bd;
        } else if (ks) {
          const bool dead = SwappedDead(o, o.s);
          if (!dead) e_.MovRR(s, d);
          SetKnown(o.d, vs);
          xchg_wrote_ = dead ? 0 : bs;
        } else if (SwappedDead(o, o.d)) {
          e_.MovRR(s, d);
          xchg_wrote_ = bs;
        } else if (SwappedDead(o, o.s)) {
          e_.MovRR(d, s);
          xchg_wrote_ = bd;
        } else {
          e_.Xchg(d, s);
          xchg_wrote_ = bd | bs;
        }
        return;
      }
      case kOpMovRR:
        if (!(known_.mask & (1u << o.s))) e_.MovRR(d, s);
        else if (Scaled(o.s) && o.d < 6) SetScaled(o.d, known_.gpr[o.s], known_.shift[o.s], known_.value[o.s]);
        else if (Scaled(o.s)) WriteScaled(d, known_, o.s);
        else if (o.d < 6) SetKnown(o.d, known_.value[o.s], known_.local & (1u << o.s));
        else if (known_.local & (1u << o.s)) e_.Lea32(d, Mem{H(6), kNoIndex, static_cast<int32_t>(known_.value[o.s])});
        else e_.MovImm(d, known_.value[o.s]);
        return;
      case kOpMovImm:
      case kOpMovLabel:
        if (!counted_ && o.d < 6) return SetKnown(o.d, o.w);
        e_.MovImm(d, o.w);
        return;
      case kOpLoadSymB: return LoadFrom(0, 1, false, o);
      case kOpLoadSymSB: return LoadFrom(0, 1, true, o);
      case kOpLoadSymW: return LoadFrom(0, 2, false, o);
      case kOpLoadSymSW: return LoadFrom(0, 2, true, o);
      case kOpLoadSymL: return LoadFrom(0, 4, false, o);
      case kOpLea:
        if (!counted_ && o.d < 6) return SetKnown(o.d, o.w, true);
        e_.Lea32(d, Mem{H(6), kNoIndex, static_cast<int32_t>(o.w)});
        return;
      case kOpLoadLocB: return LoadFrom(1, 1, false, o);
      case kOpLoadLocSB: return LoadFrom(1, 1, true, o);
      case kOpLoadLocW: return LoadFrom(1, 2, false, o);
      case kOpLoadLocSW: return LoadFrom(1, 2, true, o);
      case kOpLoadLocL: return LoadFrom(1, 4, false, o);
      case kOpLoadIndB: return LoadFrom(2, 1, false, o);
      case kOpLoadIndSB: return LoadFrom(2, 1, true, o);
      case kOpLoadIndW: return LoadFrom(2, 2, false, o);
      case kOpLoadIndSW: return LoadFrom(2, 2, true, o);
      case kOpLoadIndL: return LoadFrom(2, 4, false, o);
      case kOpStoreSymB: return StoreTo(0, 1, o);
      case kOpStoreSymW: return StoreTo(0, 2, o);
      case kOpStoreSymL: return StoreTo(0, 4, o);
      case kOpStoreLocB: return StoreTo(1, 1, o);
      case kOpStoreLocW: return StoreTo(1, 2, o);
      case kOpStoreLocL: return StoreTo(1, 4, o);
      case kOpStoreIndB: return StoreTo(2, 1, o);
      case kOpStoreIndW: return StoreTo(2, 2, o);
      case kOpStoreIndL: return StoreTo(2, 4, o);
      case kOpPush:
      case kOpPushImm:
        if (stack_checked_[at_] == 2 && !(o.op == kOpPush && o.s == 7))
          return PushChecked(o.op == kOpPush ? s : -1, o.w);
        e_.Lea32(RAX, Mem{H(7), kNoIndex, -4});
        CheckStackSlot(RAX, 4);
        e_.MovRR(H(7), RAX);  // pushing r7 stores its new value
        if (o.op == kOpPush) e_.Store32(Arena(RAX), s);
        else e_.StoreImm32(Arena(RAX), o.w);
        return;
      case kOpPop:
        e_.Lea32(RAX, Mem{H(7), kNoIndex, 4});
        CheckStack(RAX);
        e_.AluImm(7, RCX, 4);  // the popped word must lie in the stack too
        StopIf(kCcB);
        e_.MovRR(H(7), RAX);
        e_.Load32(d, Arena(RAX, -4));
        return;
      case kOpEnter: {
        // sp = r7 - n - 24 inside the stack, and the save area not below the block.
        if (stack_checked_[at_] == 0) {
          e_.Lea32(RAX, Mem{H(7), kNoIndex, -static_cast<int32_t>(o.w + 24)});
          CheckStack(RAX);
          e_.Lea32(RDX, Mem{H(7), kNoIndex, -24});
          e_.MovRR(RCX, RDX);
          e_.AluMem(5, RCX, Frame(kOffStack));
          e_.Load32(RDX, Frame(kOffStackSize));
          e_.AluImm(0, RDX, kStackPadBytes - 24);
          e_.Alu(7, RCX, RDX);
          StopIf(kCcA);
        }
        enter_known_[at_] = known_;
        enter_known_[at_].mask = PlainKnown() & 0x3E;
        if (stack_checked_[at_] < 2) {
          e_.Lea32(RAX, Mem{H(7), kNoIndex, -24});
          CheckStoreReg(RAX, 24);
          for (int i = 0; i < 6; i++) SaveReg(Arena(RAX, 4 * i), 1 + i);
          NoteSavedArea();
        } else {
          // Checked: r7 - 24 does not wrap (nor does r7 less the moves its run left pending).
          // (A word an earlier enter left there as it would be written again is not.)
          const unsigned same = SameSaved();
          for (int i = 0; i < 6; i++)
            if (!(same & (1u << i))) SaveReg(Arena(H(7), r7_pend_ + 4 * i - 24), 1 + i);
          NoteSavedArea();
          if (slot_.reg >= 0 && !slot_.framed) {
            slot_.disp = slot_.pend - (r7_pend_ - 4);
            slot_.framed = true;
          }
        }
        e_.Lea32(H(6), Mem{H(7), kNoIndex, r7_pend_ - 4});
        e_.Lea32(H(7), Mem{H(7), kNoIndex, r7_pend_ - static_cast<int32_t>(o.w + 24)});
        r7_pend_ = 0;
        fold_last_ = 0;
        return;
      }
      case kOpLeave: {
        // The outermost frame ends the context: the interpreter does that. Right before a
        // return, the word that return pops is checked here too.
        ret_checked_ = (!counted_ && at_ + 1 == n_ && ops_[at_ + 1].kind == kOpRet) ||
                       (at_ + 1 < n_ && ops_[at_ + 1].kind == kFastRetOn);
        const int32_t w = static_cast<int32_t>(o.w);
        if (ret_checked_ && at_ + 1 == n_ && !leave_free_[at_] && !CallsOpen(n_)) {
          // Made by the return right after it, which looks for a host frame first.
          deferred_leave_ = true;
          ret_checked_ = false;
          return;
        }
        if (leave_free_[at_] == 2 || (leave_free_[at_] == 1 && !ret_checked_)) {
          // A frame this block opened: all of it (and what the return pops) is known in the stack,
          // so r7 + w does not wrap. A register its enter saved as a constant, from a word nothing
          // wrote since, comes back as that constant, known (no load).
          const KnownConsts* saved =
              leave_enter_[at_] >= 0 ? &enter_known_[static_cast<uint32_t>(leave_enter_[at_])] : nullptr;
          const unsigned again = saved ? saved->mask & ~static_cast<unsigned>(leave_kept_[at_]) : 0;
          for (int i = 0; i < 6; i++)
            if (!((leave_kept_[at_] | again) & (2u << i))) e_.Load32(H(1 + i), Arena(H(7), w + 4 * i));
          for (int i = 1; i <= 6; i++)
            if (again & (1u << i)) SetKnown(i, saved->value[i]);
          // Right before the return of a call this block made, that return moves r7 for both.
          if (!counted_ && ret_checked_ && ops_[at_ + 1].kind == kFastRetOn) r7_late_ = w + 24;
          else e_.Lea32(H(7), Mem{H(7), kNoIndex, w + 24});
          return;
        }
        // The new sp, checked to lie in the stack: the save area below it is read from it (no wrap).
        e_.Lea32(RDX, Mem{H(7), kNoIndex, w + 24});
        if (ret_checked_) {
          // (sp - stack) + 4 < stack_size without wrapping: the new sp and the word the return
          // pops both lie in the stack.
          e_.MovRR(RCX, RDX);
          e_.AluMem(5, RCX, Frame(kOffStack));
          e_.AluImm(0, RCX, 4, true);
          e_.AluMem(7, RCX, Frame(kOffStackSize64), true);
          StopIf(kCcAE);
        } else {
          CheckStack(RDX);
        }
        for (int i = 0; i < 6; i++)
          if (!(leave_kept_[at_] & (2u << i))) e_.Load32(H(1 + i), Arena(RDX, 4 * i - 24));
        e_.MovRR(H(7), RDX);
        return;
      }
      case kOpPreop: return Step(4, static_cast<int32_t>(o.w), true, o);
      case kOpPostop: return Step(4, static_cast<int32_t>(o.w), false, o);
      case kOpPreincB: return Step(1, 1, true, o);
      case kOpPostincB: return Step(1, 1, false, o);
      case kOpPredecB: return Step(1, -1, true, o);
      case kOpPostdecB: return Step(1, -1, false, o);
      case kOpPreincW: return Step(2, 1, true, o);
      case kOpPostincW: return Step(2, 1, false, o);
      case kOpPredecW: return Step(2, -1, true, o);
      case kOpPostdecW: return Step(2, -1, false, o);
      case kOpZeroSymB: return ZeroTest(0, 1, o);
      case kOpZeroSymW: return ZeroTest(0, 2, o);
      case kOpZeroSymL: return ZeroTest(0, 4, o);
      case kOpZeroLocB: return ZeroTest(1, 1, o);
      case kOpZeroLocW: return ZeroTest(1, 2, o);
      case kOpZeroLocL: return ZeroTest(1, 4, o);
      // The flags of compares and subtractions: see NoteCompare (a sub sets them as a cmp would).
      case kOpCmp:
        if (Known(o.s)) e_.AluImm(7, d, known_.value[o.s]);
        else e_.Alu(7, d, s);
        return;
      case kOpCmpImm: e_.AluImm(7, d, o.w); return;
      case kOpSet:
        e_.AluImm(4, RAX, 0);
        e_.Test(s, s);
        e_.SetccReg(kCcE, RAX);
        e_.MovRR(d, RAX);
        return;
      case kOpAdd:
        // (movl rD, $w; add rD, rS: an array's address and an index make one lea.)
        if (SourceInGpr(o)) e_.Alu(0, d, known_.gpr[o.s]);
        else if (Known(o.d) && Known(o.s)) SetKnown(o.d, known_.value[o.d] + known_.value[o.s]);
        else if (FoldsScaled(o)) AddScaled(o);
        else if (Known(o.s)) e_.AluImm(0, d, known_.value[o.s]);
        else if (Known(o.d)) e_.Lea32(d, Mem{s, kNoIndex, static_cast<int32_t>(known_.value[o.d])});
        else e_.Alu(0, d, s);
        return;
      case kOpAddImm:
        if (!pop_done_ && o.d == 7 && o.w <= 4096 && R7WaitsForLeave(at_ + 1)) r7_waits_ += static_cast<int32_t>(o.w);
        else if (!pop_done_) e_.AluImm(0, d, o.w);
        pop_done_ = false;
        return;
      case kOpSub:
        if (Known(o.s)) e_.AluImm(5, d, known_.value[o.s]);
        else e_.Alu(5, d, s);
        return;
      case kOpSubImm: e_.AluImm(5, d, o.w); return;
      case kOpMul:
        if (SourceInGpr(o)) e_.Imul(d, known_.gpr[o.s]);
        else if (Known(o.d) && Known(o.s)) SetKnown(o.d, known_.value[o.d] * known_.value[o.s]);
        else if (FoldsScaled(o)) MulScaled(o);
        else if (Known(o.s)) MulImm(d, d, known_.value[o.s]);
        else if (Known(o.d)) MulImm(d, s, known_.value[o.d]);
        else e_.Imul(d, s);
        return;
      case kOpDiv:
      case kOpMod:
        // Division by 0 (an error) and by -1 (wraps) are the interpreter's.
        e_.MovRR(RCX, s);
        e_.AluImm(0, RCX, 1);
        e_.AluImm(7, RCX, 1);
        StopIf(kCcBE);
        e_.MovRR(RCX, s);
        e_.MovRR(RAX, d);
        e_.Cdq();
        e_.Unary(7, RCX);
        e_.MovRR(d, o.op == kOpDiv ? RAX : RDX);
        return;
      case kOpShl:
        e_.MovRR(RCX, s);
        e_.ShiftCl(4, d);
        return;
      case kOpShr:
        e_.MovRR(RCX, s);
        e_.ShiftCl(5, d);
        return;
      case kOpSar:
        e_.MovRR(RCX, s);
        e_.ShiftCl(7, d);
        return;
      case kOpNeg:
        e_.MovRR(RAX, s);
        e_.Unary(3, RAX);
        e_.MovRR(d, RAX);
        return;
      case kOpNot:
        e_.MovRR(RAX, s);
        e_.Unary(2, RAX);
        e_.MovRR(d, RAX);
        return;
      case kOpAnd: e_.Alu(4, d, s); return;
      case kOpOr: e_.Alu(1, d, s); return;
      case kOpXor: e_.Alu(6, d, s); return;
      case kOpFtoi:
        // cvttss2si gives 0x80000000 for NaN and out-of-range values, as the script expects.
        ToXmm(o.s);
        e_.Sse(0x2C, RAX, X(o.s));
        e_.MovRR(d, RAX);
        Wrote(1u << o.d);
        return;
      case kOpItof:
        Materialize(1u << o.s);
        e_.Sse(0x2A, X(o.d), s);
        FloatResult(o.d);
        return;
      case kOpFadd: return Float(0x58, o);
      case kOpFmul: return Float(0x59, o);
      case kOpFdiv: return Float(0x5E, o);
      case kOpFsub: {
        ToXmm(o.d);
        const int src = Source(o);
        e_.Movaps(0, X(o.d));
        e_.Movaps(1, src);
        int_flags_.on = false;  // replaced
        flags_pending_ = true;
        if (FloatJccNext()) {
          // The block's closing jump reads them written (the writes change the processor's flags
          // before it); a jump inside it leaves them pending (its way out writes them).
          if (ops_[at_ + 1].kind != kFastJccOn) SettleFlags();
          e_.Ucomiss(X(o.d), src);
        }
        e_.Sse(0x5C, X(o.d), src);
        FloatResult(o.d);
        return;
      }
      case kOpFneg:
        e_.MovRR(RAX, s);
        e_.AluImm(6, RAX, 0x80000000u);
        e_.MovRR(d, RAX);
        return;
      default: StopAlways(); return;
    }
  }

  Emitter e_;
  const uint8_t* exit_;
  const uint8_t* prove_stack_;
  const uint8_t* code_base_;
  uint32_t top_;
  const CodeBlock* blocks_;
  const FastOp* pool_;
  bool counted_;
  uint32_t block_count_ = 0;  // instructions of the whole block
  const uint8_t* body_ = nullptr;
  const uint8_t* loop_entry_ = nullptr;  // where a loop back to the block's start goes on
  bool flags_live_ = false;              // the last op left the processor's flags as its compare set them
  bool jcc_flags_live_ = false;          // the same for the op before the current one
  bool float_flags_live_ = false;        // the last op left the flags of its float compare (ucomiss)
  bool jcc_float_flags_live_ = false;
  unsigned valid_ = 0;               // script registers with a copy in their SSE register
  unsigned stale_ = 0;               // of those, the ones whose general register is out of date
  std::vector<uint8_t> stale_at_;    // stale_ when each op began
  bool flags_pending_ = false;       // an fsub's flags wait in xmm0/xmm1 (see ReadsFlags)
  bool float_loaded_ = false;        // the current load went to its SSE register only
  KnownConsts known_;                // registers holding known values not written yet
  unsigned known_set_ = 0;           // the ones the current op made known
  std::vector<KnownConsts> known_at_;                // known_ when each op began
  uint32_t value_of_[8] = {0, 1, 2, 3, 4, 5, 6, 7};  // the number of the value each script register holds
  uint32_t next_value_ = 8;
  std::vector<std::pair<uint32_t, uint32_t>> checked_values_;  // value numbers and the bytes checked
  struct CheckedLocal {
    uint32_t r6;  // value number
    int32_t lo;
    int64_t hi;
  };
  std::vector<CheckedLocal> checked_locals_;  // locals checked in the arena (CheckLocal)
  struct EntryLocal {
    const uint8_t* after = nullptr;  // the code right after the check
    int32_t disp = 0;
    int size = 0;
    bool flags_dead = false;  // from there the next compare comes before anything reads the flags
    unsigned known = 0;       // registers whose values the code from there takes as known
    uint32_t op = 0;
  };
  KnownConsts skipped_known_;              // known values a side exit into the block's start left unwritten
  EntryLocal entry_local_;                 // the check of a local the block's code starts with
  std::vector<int32_t> leave_enter_;       // per op: a leave restoring r6 as before this enter, -1 none
  std::vector<std::array<uint32_t, 7>> enter_values_;  // per enter op: r0..r6's value numbers before it
  std::vector<KnownConsts> enter_known_;               // per enter op: the registers it saved as constants
  // The save areas of this block's enters that nothing wrote since (see NoteSavedArea).
  struct SavedArea {
    int64_t at;         // the area's first word, as r7 moved from the block's start
    unsigned consts;    // the words of r1..r6 (bit i - 1) that hold the constant value[i - 1]
    uint32_t value[6];  // else the value number of the register saved
  };
  std::vector<SavedArea> saved_areas_;
  int64_t r7_moved_ = 0;              // how far r7 moved since the block's start (or since r7 got
                                      // a value not known from it, when saved_areas_ was emptied)
  uint32_t area_noted_ = UINT32_MAX;  // the enter that noted its save area
  std::vector<uint8_t> pending_at_;  // flags_pending_ when each op began
  uint32_t hoist_at_ = UINT32_MAX;   // the op before which the locals' checks are made
  uint32_t folded_until_ = 0;        // ops before it were made with an earlier op (SwapAddSwap)
  std::vector<bool> local_hoisted_;  // ops whose local operand those checks cover
  int32_t local_lo_ = 0;
  uint32_t local_span_ = 0;
  bool hoist_lines_ = false;
  FastOp* ops_ = nullptr;
  uint32_t n_ = 0;  // ops the run translates
  uint32_t at_ = 0;
  std::vector<Fixup> fixups_;
  bool rax_live_ = true;                // CheckGlobals must keep rax
  bool ret_checked_ = false;            // the leave before a return checked what it pops
  bool deferred_leave_ = false;         // the leave before the closing return is the return's
  int32_t r7_late_ = 0;                 // the move of r7 the leave before left to its return
  int32_t r7_waits_ = 0;                // the move of r7 left to the closing leave (R7WaitsForLeave)
  int32_t r7_pend_ = 0;                 // the moves of r7 a stack run has not made yet (PlanFold)
  SlotWord slot_;                       // see TrackSlot
  unsigned touched_ = 0;                // script registers whose registers code may have written since
  unsigned xchg_wrote_ = 0xFF;          // the registers the current exchange's code wrote
  uint32_t fold_last_ = 0;              // the last op of that run
  struct LateR7Stop {
    uint8_t* at;
    uint32_t op;
    int32_t disp;
  };
  std::vector<LateR7Stop> late_r7_stops_;  // a return's stops that make that move first
  std::vector<int32_t> frame_lo_;       // per op: the locals r6 + [lo, hi) known in the stack
  std::vector<int32_t> frame_hi_;
  std::vector<bool> frame_lines_;       // per op: their lines known to hold no code
  std::vector<uint8_t> leave_kept_;     // per op: registers a leave finds as its frame saved them
  std::vector<uint8_t> leave_free_;     // per op: a leave of a frame the block opened (PlanFrames), 2:
                                        // the return after it pops a word of it too
  std::vector<uint8_t> slot_proved_;    // per call op: its checks put its slot and the word above it in the stack
  std::vector<uint8_t> ret_known_;      // per return of a call the block made: its word still holds the address
  std::vector<uint32_t> stack_run_;     // per op: the bytes the stack run starting there moves r7 down
  std::vector<uint8_t> stack_checked_;  // per op: 1 its stack check made by its run, 2 its lines' too
  std::vector<uint8_t> stack_run_proved_;  // per op: its run lies in bytes an earlier run checked
  FastOp* return_ops_ = nullptr;        // one per call with a host frame, before the code
  std::vector<HostReturn> host_returns_;
  std::vector<Resume> resumes_;
  std::vector<int32_t> open_top_;    // per op: the innermost call open before it, -1 none
  std::vector<int32_t> open_outer_;  // per call op: the call open when it was made, -1 none
  std::vector<int> pad_of_;          // per call op: its host return, -1 none yet
  std::vector<int32_t> join_of_;     // per call op: the op after its return in the run, -1 none
  uint32_t op_base_ = 0;             // the block's op that is this run's first
  uint32_t whole_count_ = 0;         // instructions of the whole block
  const std::vector<uint8_t>* joins_ = nullptr;  // per op of the block: a pad may resume there
  std::vector<LocalUse> uses_;  // the local each op reaches (size 0: none known)
  bool end_known_[8] = {};      // registers holding r6 + end_disp_ after the block's last op
  int32_t end_disp_[8] = {};
  std::vector<CachedLocal> cached_;  // index c lives in its gpr, else in its xmm
  // PlanCache's own.
  std::vector<std::pair<int32_t, int>> plan_slots_, plan_chosen_;
  std::vector<std::pair<int32_t, int32_t>> plan_other_;
  std::vector<CachedLocal> plan_kept_;
  unsigned borrowed_ = 0;            // script registers whose general registers hold locals
  bool lines_borrowed_ = false;      // rsi holds a local
  bool count_lent_ = false;          // rdi holds a local: the count waits in the frame
  std::vector<int8_t> cache_of_;     // per op: the cached local it reaches, -1 none (empty: no caching)
  int32_t cache_lo_ = 0;
  uint32_t cache_span_ = 0;
  bool pop_done_ = false;               // the return before moved r7 for the current add (PopFollows)
  IntFlags int_flags_;                  // the integer compare whose flags wait (see NoteCompare)
  std::vector<int8_t> src_cache_;       // per op: the cached local whose register is its source, -1 none
  std::vector<IntFlags> int_flags_at_;  // int_flags_ when each op began
  std::vector<const uint8_t*> op_entry_;   // per op: its code, from where the states above hold
  const uint8_t* repeat_entry_ = nullptr;  // where the current way back to the start goes on (Repeats)
  AfterStart after_start_;                 // this block's (published at the end of Run)
  uint8_t* after_word_ = nullptr;
  struct AfterWay {
    const uint8_t* body = nullptr;  // the translation looked at (null: the way is a plain one)
    const uint8_t* entry = nullptr;
  };
  AfterWay after_way_;  // the side exit being made goes on there

  std::vector<StackProof> stack_proofs_;
  std::vector<uint8_t*> ends_;  // Run's: a counted run's tests of its count
  std::vector<unsigned> end_stale_;
  std::vector<uint8_t*> stubs_;

  // The vectors above are lent by the thread's scratch for one translation and given back after
  // it, emptied but not freed: a block translated again and again (code that rewrites itself)
  // allocates next to nothing. A vector left out of the list is simply made anew each time.
  // (The list as a table.)
  // clang-format off
#define TRANSLATOR_SCRATCH(X)                                                                          \
  X(stale_at_) X(known_at_) X(checked_values_) X(pending_at_) X(local_hoisted_) X(fixups_) X(frame_lo_)  \
  X(frame_hi_) X(frame_lines_) X(leave_kept_) X(leave_free_) X(slot_proved_) X(stack_run_) X(stack_checked_) \
  X(host_returns_) X(open_top_) X(open_outer_) X(pad_of_) X(uses_) X(cached_) X(cache_of_) X(ends_) X(end_stale_)     \
  X(late_r7_stops_) X(stubs_) X(int_flags_at_) X(src_cache_) X(stack_proofs_) X(checked_locals_) X(leave_enter_)       \
  X(ret_known_) X(join_of_) X(resumes_) \
  X(enter_values_) X(enter_known_) X(saved_areas_) X(op_entry_) X(plan_slots_) X(plan_chosen_) X(plan_other_) X(plan_kept_)
  // clang-format on
  struct Scratch {
#define SCRATCH_MEMBER(m) decltype(Translator::m) m;
    TRANSLATOR_SCRATCH(SCRATCH_MEMBER)
#undef SCRATCH_MEMBER
  };
  // Lends the scratch's vectors, emptied (the translation starts from empty ones), or gives them back.
  void SwapScratch() {
    thread_local Scratch scratch;
#define SCRATCH_SWAP(m) \
  m.swap(scratch.m);    \
  m.clear();
    TRANSLATOR_SCRATCH(SCRATCH_SWAP)
#undef SCRATCH_SWAP
  }
#undef TRANSLATOR_SCRATCH
};

// Runs shorter than this cost more to enter than they save.
constexpr uint32_t kMinRun = 2;

// Shared code called (rax = a) after a stack run [a, a + n) of n <= 64 bytes passed its checks
// and neither of the two lines from a's holds cached code: every byte of those lines inside the
// stack ([stack, stack + stack_size + 3) for a run's bytes) is proved, and so is the frame's
// stretch when the two meet; the rooms follow. Uses rax, rcx, rdx and rdi only.
void WriteProveStack(Emitter& e, NativeBuffer* buf) {
  auto cmov64 = [&](int cc, int dst, int src) { e.OpReg({}, true, {0x0F, 0x40 + cc}, dst, src); };
  buf->prove_stack = e.At();
  e.MovRR(RCX, RAX);
  e.AluImm(4, RCX, ~63u);
  e.Lea64(RDX, Mem{RCX, kNoIndex, 128});
  e.Load32(RDI, Frame(kOffStack));
  e.Alu(7, RCX, RDI);
  e.Cmov(kCcB, RCX, RDI);  // lo = max(line, stack)
  e.AluMem(0, RDI, Frame(kOffStackSize64), true);
  e.Lea64(RDI, Mem{RDI, kNoIndex, 3});
  e.Alu64(7, RDX, RDI);
  cmov64(kCcA, RDX, RDI);  // hi = min(line + 128, stack end)
  e.Load64(RDI, Frame(kOffStackHigh));
  e.OpReg({}, true, {0x85}, RDI, RDI);
  uint8_t* fresh = e.Jcc(kCcE);  // none yet
  e.Alu64(7, RCX, RDI);
  uint8_t* apart = e.Jcc(kCcA);  // lo above the stretch
  e.Load32(RAX, Frame(kOffStackLow));
  e.Alu64(7, RAX, RDX);
  uint8_t* apart2 = e.Jcc(kCcA);  // the stretch above hi
  e.Alu(7, RCX, RAX);
  e.Cmov(kCcA, RCX, RAX);
  e.Alu64(7, RDX, RDI);
  cmov64(kCcB, RDX, RDI);  // the two joined
  Emitter::Patch(fresh, e.At());
  Emitter::Patch(apart, e.At());
  Emitter::Patch(apart2, e.At());
  e.Store32(Frame(kOffStackLow), RCX);
  e.Store64(Frame(kOffStackHigh), RDX);
  e.Alu64(5, RDX, RCX);  // its length
  e.AluImm(4, RDI, 0);
  for (int k = 0; k < 16; k++) {
    // Room for a run of up to 4k + 4 bytes: length - (4k + 4) + 1, or none.
    e.Lea64(RAX, Mem{RDX, kNoIndex, -(4 * k + 3)});
    e.OpReg({}, true, {0x85}, RAX, RAX);
    cmov64(kCcLE, RAX, RDI);
    e.Store32(Frame(kOffStackRoom + 4 * k), RAX);
  }
  e.Ret();
}

// The shared code: enter(frame, body) keeps the callee-saved registers, loads the script
// registers and jumps to body; exit (rax = the op to go on with) stores them back and returns.
// False when it does not fit the code space.
bool WriteSharedCode(NativeBuffer* buf) {
  Emitter e(buf->code, buf->code + buf->size);
  buf->enter = reinterpret_cast<NativeEnter>(e.At());
  for (int reg : {int{RBX}, int{RBP}, 12, 13, 14, 15}) e.Push(reg);
  // The stack 16-byte aligned for the builtins the code calls, and below the host frames a
  // word where a frame keeps its slot that matches no slot (a return then needs no test of
  // whether any frame is there).
  e.AluImm(5, RSP, 24, true);
  e.OpMem({}, true, {0xC7}, 0, Mem{RSP, kNoIndex, 8});  // mov qword [rsp + 8], -1
  e.Dword(0xFFFFFFFFu);
  e.MovRR64(RBP, RDI);
  e.Load32(kCountReg, Frame(kOffCount));
  e.Store64(Frame(kOffHostTop), RSP);
  e.Load64(RBX, Frame(kOffBase));
  e.MovRR64(RAX, RSI);
  e.Load64(RSI, Frame(kOffLines));
  for (int i = 0; i < 8; i++) e.Load32(H(i), Frame(4 * i));
  e.JmpReg(RAX);
  buf->exit = e.At();
  e.Load64(RSP, Frame(kOffHostTop));
  for (int i = 0; i < 8; i++) e.Store32(Frame(4 * i), H(i));
  e.Store32(Frame(kOffCount), kCountReg);
  e.AluImm(0, RSP, 24, true);
  for (int reg : {15, 14, 13, 12, int{RBP}, int{RBX}}) e.Pop(reg);
  e.Ret();
  WriteProveStack(e, buf);
  if (e.Failed()) return false;
  buf->fixed = (e.Size() + 63) & ~size_t{63};
  buf->used = buf->fixed;
  return true;
}

// With ENGINE_PERF_MAP set, every translated block is listed in /tmp/perf-PID.map, the file
// perf reads to name code made at run time.
void NotePerfMap(const void* body, size_t size, uint32_t ip) {
  static FILE* map = [] {
    const char* on = std::getenv("ENGINE_PERF_MAP");
    return on && *on ? std::fopen(("/tmp/perf-" + std::to_string(getpid()) + ".map").c_str(), "w") : nullptr;
  }();
  if (!map) return;
  std::fprintf(map, "%lx %zx script_block_%08x\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(body)), size,
               ip);
  std::fflush(map);
}

}  // namespace

bool InitNativeBuffer(NativeBuffer* buf) {
  if (buf->code) return true;
  void* p = AllocExecutableMemory(kBufferBytes);
  if (!p) return false;
  buf->code = static_cast<uint8_t*>(p);
  buf->size = kBufferBytes;
  if (WriteSharedCode(buf)) return true;
  FreeNativeBuffer(buf);
  return false;
}

void FreeNativeBuffer(NativeBuffer* buf) {
  FreeExecutableMemory(buf->code, buf->size);
  *buf = NativeBuffer{};
}

namespace {

// Where a translation starting at the code space's first free byte may write: up to
// kNativeBlockBytes of what is left.
uint8_t* RoomEnd(const NativeBuffer* buf) {
  return buf->code + buf->used + std::min(buf->size - buf->used, kNativeBlockBytes);
}

// Takes a finished translation into the code space, or, when it ran out of room, refuses it:
// nothing of it is kept, and a block refused only for want of what is left of the code space
// marks the space full (the next slice's start clears it).
bool Keep(NativeBuffer* buf, const Translator& t) {
  if (t.Failed()) {
    if (buf->size - buf->used < kNativeBlockBytes) buf->full = true;
    return false;
  }
  buf->used += (t.Size() + 15) & ~size_t{15};
  return true;
}

// The ops where a return through a host frame may go on in the block's own code: right after
// the return of a call the block went on through, for the last kMaxResumes such calls whose rest
// of the block is at most kMaxResumeOps ops (each is translated once more on its own).
constexpr uint32_t kMaxResumes = 4;
constexpr uint32_t kMaxResumeOps = 48;
// (Empty when there is none: most blocks make no call.)
std::vector<uint8_t> ResumeJoins(const FastOp* ops, uint32_t n) {
  uint32_t depth = 0, found = 0;
  uint32_t after[kMaxResumes];
  for (uint32_t j = 0; j + 1 < n; j++) {
    if (ops[j].kind == kFastCallOn) depth++;
    if (ops[j].kind == kFastRetOn && depth > 0) {
      depth--;
      if (n - (j + 1) <= kMaxResumeOps) after[found++ % kMaxResumes] = j + 1;
    }
  }
  std::vector<uint8_t> joins;
  if (found) joins.assign(n + 1, 0);
  for (uint32_t i = 0; i < std::min(found, kMaxResumes); i++) joins[after[i]] = 1;
  return joins;
}

// The rest of the block from each op a pad resumes at, translated on its own (as the block
// from there would be), and the pads' jumps set to it. One that does not fit leaves its pads
// going on the usual way.
void TranslateResumes(NativeBuffer* buf, const void* body, FastOp* ops, uint32_t n, uint32_t count, uint32_t top,
                      const CodeBlock* blocks, const FastOp* pool, const std::vector<uint8_t>& joins,
                      const std::vector<Translator::Resume>& first) {
  if (first.empty()) return;
  // Side exits of the rest into the block's own start find the block's translation as they will
  // once it is installed (its way in past its first ops: AfterStart).
  const FastOp head = ops[0];
  ops[0].pad = ops[0].kind;
  ops[0].kind = kFastNative;
  std::memcpy(&ops[0].next[0], &body, sizeof body);
  std::vector<Translator::Resume> wanted = first;
  std::vector<const uint8_t*> made(n + 1, nullptr);
  std::vector<uint8_t> tried(n + 1, 0);
  for (size_t i = 0; i < wanted.size(); i++) {
    const uint32_t join = wanted[i].join;
    if (!tried[join]) {
      tried[join] = 1;
      uint8_t* start = buf->code + buf->used;
      Translator t(buf, start, RoomEnd(buf), top, blocks, pool, false);
      t.SetPlace(join, count, &joins);
      const void* body = t.Run(ops + join, n - join, 0);
      if (!Keep(buf, t)) continue;
      made[join] = static_cast<const uint8_t*>(body);
      NotePerfMap(body, t.Size() - static_cast<size_t>(made[join] - start), ops[join].ip);
      for (const Translator::Resume& r : t.Resumes()) wanted.push_back(r);
    }
    if (made[join]) Emitter::Patch(wanted[i].jump, made[join]);
  }
  ops[0] = head;
}

}  // namespace

const void* TranslateBlock(NativeBuffer* buf, FastOp* ops, uint32_t count, uint32_t top, const CodeBlock* blocks,
                           const FastOp* pool, uint32_t* covered) {
  // (The plans hold the ops of one block: no more than a block holds.)
  if (!buf->code || buf->full || count > static_cast<uint32_t>(kMaxBlockInstructions)) return nullptr;
  uint32_t n = 0;
  while (n < count && Supported(ops[n])) n++;
  // A block that is only a jump is still worth it: the code goes on without the interpreter.
  if (n < kMinRun && !(n < count && Chainable(ops[n]))) return nullptr;
  std::vector<uint8_t> joins = ResumeJoins(ops, n);
  uint8_t* start = buf->code + buf->used;
  Translator t(buf, start, RoomEnd(buf), top, blocks, pool, false);
  t.SetPlace(0, count, joins.empty() ? nullptr : &joins);
  const void* body = t.Run(ops, n, count);
  if (!Keep(buf, t)) return nullptr;
  *covered = n;
  NotePerfMap(body, t.Size() - static_cast<size_t>(static_cast<const uint8_t*>(body) - start), ops[0].ip);
  TranslateResumes(buf, body, ops, n, count, top, blocks, pool, joins, t.Resumes());
  return body;
}

const void* TranslateCountedBlock(NativeBuffer* buf, FastOp* ops, uint32_t count, uint32_t top) {
  if (!buf->code || buf->full || count == 0 || count > static_cast<uint32_t>(kMaxBlockInstructions)) return nullptr;
  Translator t(buf, buf->code + buf->used, RoomEnd(buf), top, nullptr, nullptr, true);
  const void* body = t.Run(ops, count, 0);
  return Keep(buf, t) ? body : nullptr;
}

#else  // no machine code on this processor: the interpreter runs everything

bool NativeCodeEnabled() { return false; }
bool InitNativeBuffer(NativeBuffer*) { return false; }
void FreeNativeBuffer(NativeBuffer*) {}
const void* TranslateBlock(NativeBuffer*, FastOp*, uint32_t, uint32_t, const CodeBlock*, const FastOp*, uint32_t*) {
  return nullptr;
}
const void* TranslateCountedBlock(NativeBuffer*, FastOp*, uint32_t, uint32_t) { return nullptr; }

#endif
