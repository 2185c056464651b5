// Random VM programs built from a small grammar of the compiler's own idioms (frames, locals,
// counted loops, comparisons with their jumps, array walks, float arithmetic, calls, recursion
// of one function and of several in turn, builtin stubs) with the unusual things scripts may do mixed in (stores into their own code,
// calls through registers, early returns, wild pointers, stacks that run out, flags read long
// after the compare that set them, registers kept across calls, loads that walk off the ends
// of the address space, code written into the stack and run there, callees that rewrite what
// their frame keeps for the caller: its registers, its frame pointer, its return address, the
// code it returns to). Every choice is read from a ProgramChoices: the bytes of a fuzz input,
// or a seeded generator for tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "script/vm/opcodes.h"

namespace vmgen {

class ProgramChoices {
 public:
  ProgramChoices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Seeds start far apart in the generator's sequence: seed * step would make seed s + 1's
  // choices those of seed s shifted by one, and programs of nearby seeds would share long runs.
  explicit ProgramChoices(uint64_t seed) : state_(Mix(seed)) {}

  // 0..n-1 (n >= 1); an input that ran out chooses 0 from then on.
  uint32_t Below(uint32_t n) {
    if (n <= 1) return 0;
    uint32_t v = 0;
    if (data_) {
      for (uint32_t span = n - 1; span; span >>= 8) v = (v << 8) | (at_ < size_ ? data_[at_++] : 0);
    } else {
      v = Next();
    }
    return v % n;
  }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  uint32_t Word() {
    if (!data_) return Next();
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = (v << 8) | (at_ < size_ ? data_[at_++] : 0);
    return v;
  }
  bool Exhausted() const { return data_ && at_ >= size_; }

 private:
  static uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Next() { return static_cast<uint32_t>(Mix(state_ += 0x9E3779B97F4A7C15ull) >> 16); }  // splitmix64
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, at_ = 0;
  uint64_t state_ = 0;
};

// Trap numbers of the programs; the runner (vm_differential.h) gives them their meaning.
enum GenTrap : uint16_t {
  kGenTrapYield = 0,  // a trap that ends the slice
  kGenTrapPlain,      // a trap that goes on
  kGenTrapAbs,        // pure, computed in place (abs, sgn, fabs, sqrt)
  kGenTrapSgn,
  kGenTrapFabs,
  kGenTrapSqrt,
  kGenTrapMix,        // pure, two words, its handler called in place
  kGenTrapCounter,    // reads and moves shared state, called in place under no lock
  kGenTrapStop,       // asks every context to stop
  kGenTrapPoke,       // writes a word of script memory (it may be code)
  kGenTrapPokeNoted,  // the same, telling the code cache what it wrote
  kGenTrapCount
};
constexpr int kGenTrapWords[kGenTrapCount] = {1, 1, 1, 1, 1, 1, 2, 1, 0, 2, 2};

// Program block layout: code first, then the data the programs address.
constexpr uint32_t kGenCodeBytes = 0x3000;
constexpr uint32_t kGenInts = kGenCodeBytes;            // int[64]
constexpr uint32_t kGenBytes = kGenCodeBytes + 0x100;   // char[64]
constexpr uint32_t kGenFloats = kGenCodeBytes + 0x140;  // float[16]
constexpr uint32_t kGenProgramBytes = kGenCodeBytes + 0x200;

// How a program is run: its stack (from one that runs out at once to one that holds recursion
// thousands of calls deep, past the host frames machine code keeps) and the slices each call runs.
struct RunShape {
  int stack_size;
  int per_call;
  int translate_at = 1;  // the run at which machine code translates a new block
  size_t code_room = ~size_t{0};  // bytes of code space left when machine code starts (all)
};
inline RunShape PickRunShape(ProgramChoices& c) {
  static const int kStacks[] = {65536, 65536, 16384, 4096, 1024, 512};
  static const int kPerCall[] = {1, 1, 1, 2, 7, 64};
  const int stack = c.OneIn(32) ? 1 << 20 : kStacks[c.Below(6)];
  return {stack, kPerCall[c.Below(6)]};
}

class ProgramGenerator {
 public:
  ProgramGenerator(ProgramChoices& c, uint32_t program) : c_(c), program_(program) {}

  // The whole program block, made for its address.
  std::vector<uint8_t> Make() {
    std::vector<uint8_t> out(kGenProgramBytes, 0);
    code_ = &out;
    // Data: ints, bytes and floats of every kind.
    static const uint32_t kFloatBits[] = {0x3F800000, 0xBF000000, 0x40490FDB, 0x00000001, 0x80000000, 0x7F800000,
                                          0xFF800000, 0x7FC00000, 0x7F800001, 0x4B000000, 0x4F000000, 0xCF000000,
                                          0x3DCCCCCD, 0x00800000, 0x7F7FFFFF, 0};
    for (uint32_t i = 0; i < 64; i++) Put32(kGenInts + 4 * i, Value());
    for (uint32_t i = 0; i < 64; i++) out[kGenBytes + i] = static_cast<uint8_t>(c_.Word());
    for (uint32_t i = 0; i < 16; i++) Put32(kGenFloats + 4 * i, c_.OneIn(2) ? kFloatBits[c_.Below(16)] : c_.Word());

    const size_t to_main = Emit(kOpJmp, 0, 0, 0);
    for (int k = 0; k < kGenTrapCount; k++) {
      stubs_[k] = Here();
      Emit(kOpTrap, 0, 0, static_cast<uint32_t>(k));
      Emit(kOpRet);
    }
    functions_ = 1 + static_cast<int>(c_.Below(5));
    // Function 0 is main; function f calls only functions after it, and itself through a depth.
    for (int f = 0; f < functions_; f++) {
      fn_[f].locals = c_.OneIn(6) ? 20 + static_cast<int>(c_.Below(120)) : 2 + static_cast<int>(c_.Below(8));
      fn_[f].params = f == 0 ? 0 : 1 + static_cast<int>(c_.Below(3));
      fn_[f].self_calls = f == 0 ? 0 : static_cast<int>(c_.Below(3));
    }
    // Now and then functions a..b call one another (each call passing its own depth less one):
    // mutual recursion, its calls and returns going back and forth between their blocks.
    if (functions_ >= 3 && c_.OneIn(3)) {
      group_first_ = 1 + static_cast<int>(c_.Below(static_cast<uint32_t>(functions_ - 2)));
      group_last_ = group_first_ + 1 + static_cast<int>(c_.Below(static_cast<uint32_t>(functions_ - group_first_ - 1)));
      for (int g = group_first_; g <= group_last_; g++) fn_[g].self_calls = std::max(fn_[g].self_calls, 1);
    }
    for (int f = functions_ - 1; f >= 0; f--) Function(f);
    Patch(to_main, fn_[0].addr);
    for (const Fixup& x : calls_) Patch(x.at, fn_[x.fn].addr);
    // A return address rewritten to where another call of the same function returns (the
    // caller goes on there, its stack as after that call), or left as it is when none.
    for (const Fixup& x : returns_to_) {
      if (x.at < 2) continue;  // not emitted
      std::vector<uint32_t> sites;
      for (const Fixup& call : calls_)
        if (call.fn == x.fn) sites.push_back(call.ret);
      if (sites.empty()) {
        out[x.at - 2] = kOpLoadLocL;
        Patch(x.at, 4);
      } else {
        Patch(x.at, sites[c_.Below(static_cast<uint32_t>(sites.size()))]);
      }
    }
    // The code after a call, anywhere: the ints when there is no call.
    for (const Fixup& x : continuations_) {
      if (calls_.empty()) Patch(x.at, program_ + kGenInts + x.ret);
      else Patch(x.at, calls_[c_.Below(static_cast<uint32_t>(calls_.size()))].ret + x.ret);
    }
    return out;
  }

 private:
  struct Fn {
    uint32_t addr = 0;
    int locals = 0, params = 0, self_calls = 0;
    bool two_self_calls = false;  // made by TwoSelfCalls
  };
  struct Fixup {
    size_t at;
    int fn;
    uint32_t ret = 0;  // calls: their return address
  };
  struct Site {
    uint32_t at;       // address of the byte or word to rewrite
    uint8_t kind;      // 0: an immediate word, 1: an ALU opcode byte, 2: a jump's condition, 3: a jump's target
    uint32_t to[2]{};  // kind 3: the targets it may be given
  };

  // Emitting.
  uint32_t Here() const { return program_ + static_cast<uint32_t>(pc_); }
  bool Full() const { return pc_ + 256 > kGenCodeBytes; }
  bool InGroup(int f) const { return f >= group_first_ && f <= group_last_; }
  // Calls inside the group branch (several per call) or go one deep at a time.
  bool GroupBranches() const {
    for (int g = group_first_; g <= group_last_; g++)
      if (fn_[g].self_calls >= 2) return true;
    return false;
  }
  size_t Emit(uint8_t op, int s = 0, int d = 0, uint32_t word = 0) {
    uint8_t buf[8];
    int n = EncodeVmInstruction(buf, op, s, d, word);
    if (pc_ + static_cast<size_t>(n) > kGenCodeBytes) return 0;  // never reached: Full() stops before
    std::memcpy(code_->data() + pc_, buf, static_cast<size_t>(n));
    pc_ += static_cast<size_t>(n);
    return pc_ - 4;
  }
  void Patch(size_t word_at, uint32_t target) {
    if (word_at) std::memcpy(code_->data() + word_at, &target, 4);
  }
  void Put32(uint32_t off, uint32_t v) { std::memcpy(code_->data() + off, &v, 4); }
  uint32_t Value() {
    static const uint32_t kEdges[] = {0, 1, 2, 3, 7, 31, 32, 255, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFF, 0xFFFFFF80u};
    switch (c_.Below(4)) {
      case 0: return kEdges[c_.Below(12)];
      case 1: return c_.Word();
      default: return c_.Below(100);
    }
  }

  // Frame offsets from r6: locals below the save area, parameters above the return address.
  static uint32_t Local(int i) { return static_cast<uint32_t>(-24 - 4 * i); }
  static uint32_t Param(int i) { return static_cast<uint32_t>(8 + 4 * i); }
  uint32_t AnyLocal() { return Local(static_cast<int>(c_.Below(static_cast<uint32_t>(fn_[f_].locals)))); }
  uint32_t IntPlace() {  // a local or a parameter
    if (fn_[f_].params > 1 && c_.OneIn(4))
      return Param(1 + static_cast<int>(c_.Below(static_cast<uint32_t>(fn_[f_].params - 1))));
    return AnyLocal();
  }
  int AnyReg() { return static_cast<int>(c_.Below(6)); }  // r0..r5: r6 and r7 hold the frame

  void Function(int f) {
    f_ = f;
    self_calls_made_ = 0;
    Fn& fn = fn_[f];
    fn.addr = Here();
    const uint32_t frame = 4 * static_cast<uint32_t>(fn.locals);
    fn.two_self_calls = f > 0 && fn.self_calls >= 2 && c_.OneIn(3);
    if (fn.two_self_calls) return TwoSelfCalls(frame);
    Emit(kOpEnter, 0, 0, frame);
    size_t to_end = 0;
    if (fn.params > 0) {  // the depth runs out: return (its bound a word the code may rewrite)
      Remember(program_ + static_cast<uint32_t>(Emit(kOpMovImm, 0, 0, 0)), 0);
      Emit(kOpLoadLocL, 0, 2, Param(0));
      Emit(kOpSub, 0, 2);
      to_end = Emit(kOpJle, 0, 0, 0);
    }
    for (int i = 0; i < fn.locals && i < 12; i++) {
      if (c_.OneIn(3)) continue;  // some start with what the stack held
      Emit(kOpMovImm, 0, 0, Value());
      Emit(kOpStoreLocL, 0, 0, Local(i));
    }
    if (f == 0 && c_.OneIn(3)) SlicePhase();
    const int statements = 1 + static_cast<int>(c_.Below(f == 0 ? 24 : 12));
    for (int i = 0; i < statements && !Full() && !c_.Exhausted(); i++) Statement(2);
    if (f > 0 && c_.OneIn(4) && !Full()) {
      // At one depth, right before the return, the caller's frame pointer moved (mostly out of
      // the arena): the caller's next local is then another one, or a bad address.
      static const uint32_t kShifts[] = {0x40000000, 0x40000000, 0xFFFF0000u, 4};
      const size_t other = AtDepth();
      Emit(kOpLoadLocL, 0, 2, 0);
      Emit(kOpAddImm, 0, 2, kShifts[c_.Below(4)]);
      Emit(kOpStoreLocL, 2, 0, 0);
      Patch(other, Here());
    }
    if (f > 0 && c_.OneIn(3) && !Full()) {
      // At one depth, after the calls it made (a return through the frame the caller's code
      // keeps for this call), the return address goes to where another call of it returns.
      const size_t other = AtDepth();
      returns_to_.push_back({Emit(kOpMovImm, 0, 2, 0), f});
      Emit(kOpStoreLocL, 2, 0, 4);
      Patch(other, Here());
    }
    const uint32_t end = Here();
    Emit(kOpLoadLocL, 0, 0, Local(0));
    Emit(kOpLeave, 0, 0, frame);
    Emit(kOpRet);
    Patch(to_end, end);
    for (size_t at : returns_) Patch(at, end);
    returns_.clear();
  }

  // The compiler's `if (n < k) return n; return f(n - k) + f(n - k + 1);`: the test's compare is
  // the same three ops (movl, load of n, sub) as the first argument's, so the code after the first
  // call reaches, through the callee's test, a block that starts with the ops it has just made.
  // Now and then one of them differs a little (another constant or place), code runs between the
  // calls, n changes, or the constants are places the code may rewrite.
  void TwoSelfCalls(uint32_t frame) {
    const uint32_t self = Here();
    const uint32_t k = 1 + c_.Below(3);
    Emit(kOpEnter, 0, 0, frame);
    auto sub_of_n = [&](int a, int b, uint32_t imm) {  // movl ra, $imm; movl rb, n; sub rb, ra
      const size_t at = Emit(kOpMovImm, 0, a, imm);
      if (c_.OneIn(4)) Remember(program_ + static_cast<uint32_t>(at), 0);
      Emit(kOpLoadLocL, 0, b, c_.OneIn(16) && fn_[f_].params > 1 ? Param(1) : Param(0));
      Emit(kOpSub, a, b);
    };
    sub_of_n(0, 2, k);
    static const uint8_t kTests[] = {kOpJge, kOpJge, kOpJge, kOpJg, kOpJae, kOpJne};
    const size_t to_calls = Emit(kTests[c_.Below(6)], 0, 0, 0);
    Remember(program_ + static_cast<uint32_t>(to_calls) - 1, 2);
    // The leaf (a body the caller's block may hold in line) rewrites, at one depth, what its frame
    // keeps for the caller: registers, frame pointer, return address, the code it goes on with.
    if (c_.OneIn(4) && !Full()) {
      const size_t other = AtDepth();
      FrameRewrite();
      Patch(other, Here());
    }
    Emit(kOpLoadLocL, 0, 0, c_.OneIn(4) ? AnyLocal() : Param(0));
    const size_t to_end = Emit(kOpJmp, 0, 0, 0);
    Patch(to_calls, Here());
    for (int call = 0; call < 2; call++) {
      // The first result waits in r3 (the callee keeps it) while the second call runs.
      const int a = call == 0 ? 0 : 1, b = call == 0 ? 2 : 3;
      uint32_t imm = call == 0 ? k : k - 1;
      if (c_.OneIn(8)) imm += 1;
      for (int i = fn_[f_].params - 1; i > 0; i--) Emit(kOpPushImm, 0, 0, Value());
      sub_of_n(a, b, imm);
      Emit(kOpPush, b, 0);
      Emit(kOpXchg, 0, b);
      // In a group, one call may go to another member with as many parameters (n less k is a
      // depth that runs out there too).
      int callee = f_;
      if (InGroup(f_) && c_.OneIn(3)) {
        const int g = group_first_ + static_cast<int>(c_.Below(static_cast<uint32_t>(group_last_ - group_first_ + 1)));
        if (fn_[g].params == fn_[f_].params) callee = g;
      }
      if (callee == f_) calls_.push_back({Emit(kOpCall, 0, 0, self), f_});
      else calls_.push_back({Emit(kOpCall, 0, 0, 0), callee});
      calls_.back().ret = Here();
      Emit(kOpAddImm, 7, 7, 4 * static_cast<uint32_t>(fn_[f_].params));
      if (call == 0 && c_.OneIn(6)) InPlaceBuiltin(0, false);  // the first result kept in r0 over it
      if (call == 0 && c_.OneIn(4)) {
        Emit(kOpStoreLocL, 0, 0, Local(0));
        if (c_.OneIn(2)) Statement(0);
        else Emit(kOpStoreLocL, 0, 0, Param(0));  // n itself changes: the second call sees another
        Emit(kOpLoadLocL, 0, 0, Local(0));
      }
    }
    if (c_.OneIn(3) && !Full()) {
      // After both calls returned (through frames the caller's block may keep in line), at one
      // depth: the code the caller goes on with rewritten (r0 and r3 kept), or the return address
      // to another call's return site, or past the caller's pop.
      static const uint32_t kSkips[] = {0, 6, 12};
      if (c_.OneIn(2)) {
        ContinuationRewrite(true);
      } else {
        const size_t other = AtDepth();
        if (c_.OneIn(2)) {
          returns_to_.push_back({Emit(kOpMovImm, 0, 2, 0), f_});
        } else {
          Emit(kOpLoadLocL, 0, 2, 4);
          Emit(kOpAddImm, 0, 2, kSkips[c_.Below(3)]);
        }
        Emit(kOpStoreLocL, 2, 0, 4);
        Patch(other, Here());
      }
    }
    SwapAddSwap(3, 0);
    Patch(to_end, Here());
    for (size_t at : returns_) Patch(at, Here());
    returns_.clear();
    Emit(kOpLeave, 0, 0, frame);
    Emit(kOpRet);
  }

  // A jump over what follows unless the depth (the first parameter, in r2 after) is one of 0..3:
  // its word, to be patched past it.
  size_t AtDepth() {
    Emit(kOpLoadLocL, 0, 2, Param(0));
    Emit(kOpCmpImm, 2, 2, c_.Below(4));
    return Emit(kOpJne, 0, 0, 0);
  }

  // A value into register d from a small expression tree; registers above d are scratch.
  void Expr(int d, int depth) {
    const int s = d + 1 <= 5 ? d + 1 : 0;
    switch (depth > 0 && d < 5 ? c_.Below(9) : c_.Below(4)) {
      case 0: {
        size_t at = Emit(kOpMovImm, 0, d, Value());
        Remember(program_ + static_cast<uint32_t>(at), 0);
        break;
      }
      case 1: Emit(kOpLoadLocL, 0, d, IntPlace()); break;
      case 2: {
        static const uint8_t kLoads[] = {kOpLoadSymB, kOpLoadSymSB, kOpLoadSymW, kOpLoadSymSW, kOpLoadSymL};
        const uint8_t op = kLoads[c_.Below(5)];
        Emit(op, 0, d, program_ + (op == kOpLoadSymL ? kGenInts + 4 * c_.Below(64) : kGenBytes + c_.Below(63)));
        break;
      }
      case 3: {
        static const uint8_t kLoads[] = {kOpLoadLocB, kOpLoadLocSB, kOpLoadLocW, kOpLoadLocSW};
        Emit(kLoads[c_.Below(4)], 0, d, AnyLocal() + c_.Below(3));
        break;
      }
      case 4:
      case 5: {
        static const uint8_t kOps[] = {kOpAdd, kOpSub, kOpMul, kOpAnd, kOpOr,  kOpXor, kOpShl,
                                       kOpShr, kOpSar, kOpAdd, kOpMul, kOpDiv, kOpMod};
        Expr(d, depth - 1);
        Expr(s, depth - 1);
        uint8_t op = kOps[c_.Below(13)];
        if ((op == kOpDiv || op == kOpMod) && !c_.OneIn(4)) {  // mostly a divisor made odd
          int t = 0;
          while (t == d || t == s) t++;
          Emit(kOpMovImm, 0, t, 1);
          Emit(kOpOr, t, s);
        }
        Remember(Here(), 1);
        Emit(op, s, d);
        if (c_.OneIn(3)) Emit(c_.OneIn(2) ? kOpMul : kOpAdd, d, s);  // mul; add; mul chains
        break;
      }
      case 6: {  // an element of the int array: the compiler's index, scale, base, load
        Expr(4, 0);
        if (!c_.OneIn(16)) {
          Emit(kOpMovImm, 0, 3, 63);
          Emit(kOpAnd, 3, 4);
        }
        Emit(kOpMovImm, 0, 2, 4);
        Emit(kOpMul, 2, 4);
        Emit(kOpMovImm, 0, 1, program_ + kGenInts);
        Emit(kOpAdd, 4, 1);
        Emit(kOpLoadIndL, 1, d);
        break;
      }
      case 7: {  // a unary op or a conversion
        static const uint8_t kOps[] = {kOpNeg, kOpNot, kOpSet, kOpItof, kOpFtoi, kOpFneg};
        Expr(d, depth - 1);
        Emit(kOps[c_.Below(6)], d, d);
        break;
      }
      default: {  // float arithmetic on the float array and float locals
        static const uint8_t kOps[] = {kOpFadd, kOpFsub, kOpFmul, kOpFdiv, kOpFmod, kOpFmul, kOpFadd};
        FloatInto(d);
        FloatInto(s);
        Emit(kOps[c_.Below(7)], s, d);
        if (c_.OneIn(2)) Emit(c_.OneIn(2) ? kOpFadd : kOpFsub, s, d);  // fmul; fadd pairs
        break;
      }
    }
  }
  void FloatInto(int d) {
    if (c_.OneIn(2)) {
      Emit(kOpLoadSymL, 0, d, program_ + kGenFloats + 4 * c_.Below(16));
    } else {
      Emit(kOpLoadLocL, 0, d, AnyLocal());
      if (c_.OneIn(2)) Emit(kOpItof, d, d);
    }
  }
  void Remember(uint32_t at, uint8_t kind, uint32_t to0 = 0, uint32_t to1 = 0) {
    if (sites_.size() < 256) sites_.push_back({at, kind, {to0, to1}});
  }

  // The jumps a Condition makes to where it fails: its own and at times a second one.
  struct Skip {
    size_t first = 0, second = 0;
  };
  void Condition(Skip* skip) {
    const uint8_t jcc = static_cast<uint8_t>(kOpJe + c_.Below(10));
    switch (c_.Below(5)) {
      case 0:  // movl rA, $imm; movl rB, d(r6); sub rB, rA; jcc
        Emit(kOpMovImm, 0, 0, Value());
        Emit(kOpLoadLocL, 0, 2, IntPlace());
        Emit(kOpSub, 0, 2);
        break;
      case 1:  // movl rA, d(r6); movl rB, d(r6); sub rB, rA; jcc
        Emit(kOpLoadLocL, 0, 0, IntPlace());
        Emit(kOpLoadLocL, 0, 2, IntPlace());
        Emit(kOpSub, 0, 2);
        break;
      case 2:
        Expr(2, 1);
        Emit(kOpCmpImm, 0, 2, Value());
        break;
      case 3:  // floats
        FloatInto(2);
        FloatInto(0);
        Emit(kOpFsub, 0, 2);
        break;
      default:
        Expr(2, 1);
        Expr(3, 1);
        Emit(c_.OneIn(2) ? kOpCmp : kOpSub, 3, 2);
        break;
    }
    if (c_.OneIn(3)) FlagsKept();
    skip->first = Emit(jcc, 0, 0, 0);
    Remember(program_ + static_cast<uint32_t>(skip->first) - 1, 2);
    // A second branch on the same flags, to the same place (a three-way compare's shape).
    if (c_.OneIn(4)) skip->second = Emit(static_cast<uint8_t>(kOpJe + c_.Below(10)), 0, 0, 0);
  }
  void PatchSkip(const Skip& skip, uint32_t target) {
    Patch(skip.first, target);
    Patch(skip.second, target);
  }
  // Between a compare and its jump: instructions that leave the flags as they are (an eq-only
  // zero test leaves lt and below), a jump to the next instruction, an in-place builtin's call,
  // writes of the compared registers.
  void FlagsKept() {
    const int n = 1 + static_cast<int>(c_.Below(3));
    for (int i = 0; i < n; i++) {
      switch (c_.Below(10)) {
        case 0: Emit(kOpMovImm, 0, 4, Value()); break;
        case 1: Emit(kOpLoadLocL, 0, 5, AnyLocal()); break;
        case 2:
          Emit(kOpAdd, 4, 5);
          Emit(kOpStoreLocL, 5, 0, AnyLocal());
          break;
        case 3: Emit(kOpLea, 0, 1, AnyLocal()); break;
        case 4:
          if (c_.OneIn(2)) Emit(kOpZeroLocL, 0, 0, AnyLocal());
          else Emit(kOpZeroSymB, 0, 0, program_ + kGenBytes + c_.Below(64));
          break;
        case 5: {
          size_t at = Emit(kOpJmp, 0, 0, 0);
          Patch(at, Here());
          break;
        }
        case 6: {
          static const uint16_t kInPlace[] = {kGenTrapAbs, kGenTrapSgn, kGenTrapFabs, kGenTrapSqrt, kGenTrapCounter};
          const uint16_t k = kInPlace[c_.Below(5)];
          Emit(kOpLoadLocL, 0, 4, AnyLocal());
          Emit(kOpPush, 4, 0);
          Emit(kOpCall, 0, 0, stubs_[k]);
          Emit(kOpAddImm, 7, 7, 4);
          Emit(kOpStoreLocL, 0, 0, AnyLocal());
          break;
        }
        case 7: {  // the compared registers themselves change (the flags stay those of the compare)
          static const uint8_t kCompared[] = {0, 2, 3};
          const int r = kCompared[c_.Below(3)];
          if (c_.OneIn(2)) Emit(kOpMovImm, 0, r, Value());
          else Emit(c_.OneIn(2) ? kOpXchg : kOpMul, 4, r);
          break;
        }
        default: Emit(kOpMul, 4, 5); break;
      }
    }
  }

  // kept: a value made in r5 before the call is used after it (the callee's frame keeps it).
  void Call(int g, bool kept = false) {
    for (int i = fn_[g].params - 1; i >= 0; i--) {
      if (i == 0) {  // the depth: one less for a call of itself or in the group, a fresh one otherwise
        if (g == f_ || (InGroup(f_) && InGroup(g))) {
          Emit(kOpLoadLocL, 0, 0, Param(0));
          Emit(kOpAddImm, 0, 0, 0xFFFFFFFFu);
        } else {
          uint32_t depth = fn_[g].two_self_calls                  ? 3 + c_.Below(12)
                           : fn_[g].self_calls >= 2               ? c_.Below(9)
                           : InGroup(g) && GroupBranches()        ? c_.Below(7)
                           : c_.OneIn(6)            ? (c_.OneIn(4) ? 3000 + c_.Below(12000) : 400 + c_.Below(800))
                                                    : c_.Below(30);
          Emit(kOpMovImm, 0, 0, depth);
        }
        Emit(kOpPush, 0, 0);
      } else if (c_.OneIn(3)) {
        Emit(kOpPushImm, 0, 0, Value());
      } else {
        Expr(0, 1);
        Emit(kOpPush, 0, 0);
      }
    }
    if (kept) Expr(5, 0);
    if (c_.OneIn(6)) {
      calls_.push_back({Emit(kOpMovImm, 0, 1, 0), g});
      Emit(kOpCallReg, 1, 0);
    } else {
      calls_.push_back({Emit(kOpCall, 0, 0, 0), g});
    }
    calls_.back().ret = Here();
    if (fn_[g].params) Emit(kOpAddImm, 7, 7, 4 * static_cast<uint32_t>(fn_[g].params));
    if (!kept) return;
    // The result against the kept value: combined, or compared and branched on.
    switch (c_.Below(4)) {
      case 0: Emit(kOpAdd, 5, 0); break;
      case 1: Emit(kOpXor, 5, 0); break;
      case 2: c_.OneIn(2) ? SwapAddSwap(0, 5) : SwapAddSwap(5, 0); break;
      default: {
        Emit(c_.OneIn(2) ? kOpCmp : kOpSub, 5, 0);
        const size_t over = Emit(static_cast<uint8_t>(kOpJe + c_.Below(10)), 0, 0, 0);
        Emit(kOpMovRR, 5, 0);
        Patch(over, Here());
        break;
      }
    }
  }

  // A call of a builtin computed in place between calls: its word from register `from` (the
  // value, with from_result, that the call before returned), its result in r0; r0 is kept in r5
  // around it otherwise.
  void InPlaceBuiltin(int from, bool from_result) {
    static const uint16_t kInPlace[] = {kGenTrapAbs, kGenTrapSgn, kGenTrapFabs, kGenTrapSqrt, kGenTrapMix,
                                        kGenTrapCounter};
    const uint16_t k = kInPlace[c_.Below(6)];
    if (!from_result) Emit(kOpMovRR, 0, 5);
    if (kGenTrapWords[k] == 2) Emit(kOpPushImm, 0, 0, Value());
    Emit(kOpPush, from, 0);
    Emit(kOpCall, 0, 0, stubs_[k]);
    Emit(kOpAddImm, 7, 7, 4 * static_cast<uint32_t>(kGenTrapWords[k]));
    if (!from_result) {
      Emit(kOpStoreLocL, 0, 0, AnyLocal());
      Emit(kOpMovRR, 5, 0);
    }
  }

  // Float arithmetic on r1 and r2 before and after a builtin computed in place (its handler
  // called, or declining and made a trap): the registers' float copies machine code keeps must not
  // outlive the call, which may change every SSE register.
  void FloatsAcrossInPlaceCall() {
    static const uint16_t kCalled[] = {kGenTrapMix, kGenTrapCounter};
    const uint16_t k = kCalled[c_.Below(2)];
    FloatInto(1);
    FloatInto(2);
    Emit(c_.OneIn(2) ? kOpFadd : kOpFmul, 1, 2);
    if (kGenTrapWords[k] == 2) Emit(kOpPushImm, 0, 0, Value());
    Emit(kOpPush, c_.OneIn(2) ? 1 : 2, 0);
    Emit(kOpCall, 0, 0, stubs_[k]);
    Emit(kOpAddImm, 7, 7, 4 * static_cast<uint32_t>(kGenTrapWords[k]));
    static const uint8_t kAfter[] = {kOpFmul, kOpFadd, kOpFsub, kOpFdiv};
    Emit(kAfter[c_.Below(4)], 1, 2);
    if (c_.OneIn(2)) Emit(kOpFadd, 2, 1);
    Emit(kOpStoreLocL, 2, 0, AnyLocal());
    Emit(kOpStoreLocL, c_.OneIn(2) ? 0 : 1, 0, AnyLocal());
  }

  // A loop of n passes (3n + 2 instructions) and up to two nops: slice ends fall on every
  // instruction of the calls that follow, from one program to the next.
  void SlicePhase() {
    Emit(kOpMovImm, 0, 4, 1 + c_.Below(85));
    const uint32_t loop = Here();
    Emit(kOpAddImm, 4, 4, 0xFFFFFFFFu);
    Emit(kOpCmpImm, 4, 4, 0);
    Patch(Emit(kOpJne, 0, 0, 0), loop);
    for (uint32_t n = c_.Below(3); n > 0; n--) Emit(kOpNop);
  }

  // xchg x, y; add x, y; xchg x, y (the last one xchg y, x too): the compiler's sum of a call's
  // result and a value it kept, its add a place the code may rewrite; now and then a near miss
  // (the add the other way round, or one register twice).
  void SwapAddSwap(int x, int y) {
    if (c_.OneIn(8)) y = x;
    Emit(kOpXchg, y, x);
    Remember(Here(), 1);
    if (c_.OneIn(8)) Emit(kOpAdd, x, y);
    else Emit(kOpAdd, y, x);
    if (c_.OneIn(2)) Emit(kOpXchg, y, x);
    else Emit(kOpXchg, x, y);
  }

  void Builtin() {
    const int k = static_cast<int>(c_.Below(kGenTrapCount));
    for (int i = kGenTrapWords[k] - 1; i >= 0; i--) {
      if (k >= kGenTrapPoke && i == 0) {  // where to write: data, or now and then the code
        uint32_t at = c_.OneIn(3) && !sites_.empty() ? sites_[c_.Below(static_cast<uint32_t>(sites_.size()))].at & ~3u
                                                     : program_ + kGenInts + 4 * c_.Below(64);
        Emit(kOpPushImm, 0, 0, at);
      } else if (k >= kGenTrapAbs && k <= kGenTrapSqrt && c_.OneIn(2)) {
        Emit(kOpLoadSymL, 0, 0, program_ + kGenFloats + 4 * c_.Below(16));
        Emit(kOpPush, 0, 0);
      } else {
        Expr(0, 1);
        Emit(kOpPush, 0, 0);
      }
    }
    Emit(kOpCall, 0, 0, stubs_[k]);
    if (kGenTrapWords[k]) Emit(kOpAddImm, 7, 7, 4 * static_cast<uint32_t>(kGenTrapWords[k]));
  }

  void Statement(int depth) {
    if (Full()) return;
    Fn& fn = fn_[f_];
    switch (c_.Below(depth > 0 ? 24 : 19)) {
      case 0:
      case 1:  // local = expression
        Expr(2, 2);
        Emit(kOpStoreLocL, 2, 0, IntPlace());
        break;
      case 2: {  // local op= expression, the compiler's way
        Expr(0, 1);
        const uint32_t place = IntPlace();
        Emit(kOpLea, 0, 2, place);
        Emit(kOpMovRR, 2, 1);
        Emit(kOpLoadIndL, 2, 2);
        Emit(c_.OneIn(2) ? kOpAdd : kOpSub, 0, 2);
        Emit(kOpStoreIndL, 2, 1);
        break;
      }
      case 3:  // local++ / --local
        Emit(kOpLea, 0, 0, IntPlace());
        Emit(c_.OneIn(2) ? kOpPostop : kOpPreop, 0, 0, c_.OneIn(3) ? 0xFFFFFFFFu : 1);
        break;
      case 4: {  // array element = expression (ints or bytes)
        if (!counters_.empty() && c_.OneIn(2)) {
          CounterIndexed();
          break;
        }
        Expr(0, 1);
        Expr(4, 0);
        const bool bytes = c_.OneIn(3);
        if (!c_.OneIn(24)) {
          Emit(kOpMovImm, 0, 3, 63);
          Emit(kOpAnd, 3, 4);
        }
        if (!bytes) {
          Emit(kOpMovImm, 0, 2, 4);
          Emit(kOpMul, 2, 4);
        }
        Emit(kOpMovImm, 0, 1, program_ + (bytes ? kGenBytes : kGenInts));
        Emit(kOpAdd, 4, 1);
        Emit(bytes ? kOpStoreIndB : (c_.OneIn(5) ? kOpStoreIndW : kOpStoreIndL), 0, 1);
        break;
      }
      case 5: {  // float local = float expression
        if (c_.OneIn(4)) {
          FloatsAcrossInPlaceCall();
          break;
        }
        Expr(2, 1);
        if (c_.OneIn(2)) {
          FloatInto(0);
          Emit(kOpFmul, 0, 2);
          Emit(kOpFadd, 0, 2);
        }
        Emit(kOpStoreLocL, 2, 0, AnyLocal());
        if (c_.OneIn(3)) Emit(kOpStoreSymL, 2, 0, program_ + kGenFloats + 4 * c_.Below(16));
        break;
      }
      case 6: {  // bytes and words of locals and globals
        static const uint8_t kStores[] = {kOpStoreLocB, kOpStoreLocW, kOpStoreSymB, kOpStoreSymW};
        static const uint8_t kZeros[] = {kOpZeroLocB, kOpZeroLocW, kOpZeroLocL, kOpZeroSymB, kOpZeroSymW, kOpZeroSymL};
        static const uint8_t kSteps[] = {kOpPreincB, kOpPostincB, kOpPredecB, kOpPostdecB,
                                         kOpPreincW, kOpPostincW, kOpPredecW, kOpPostdecW};
        Expr(2, 1);
        const uint8_t k = static_cast<uint8_t>(c_.Below(3));
        if (k == 0) {
          const uint8_t op = kStores[c_.Below(4)];
          Emit(op, 2, 0, op >= kOpStoreLocB ? AnyLocal() + c_.Below(3) : program_ + kGenBytes + c_.Below(62));
        } else if (k == 1) {
          const uint8_t op = kZeros[c_.Below(6)];
          Emit(op, 0, 0, op >= kOpZeroLocB ? AnyLocal() : program_ + kGenBytes + 4 * c_.Below(15));
        } else {
          Emit(kOpMovImm, 0, 1, program_ + kGenBytes + c_.Below(62));
          Emit(kSteps[c_.Below(8)], 1, 3);
          Emit(kOpAdd, 3, 2);
          Emit(kOpStoreLocL, 2, 0, AnyLocal());
        }
        break;
      }
      case 7:  // a pointer to a local, written and read through
        Expr(0, 1);
        Emit(kOpLea, 0, 1, AnyLocal());
        Emit(kOpStoreIndL, 0, 1);
        Emit(kOpAddImm, 0, 1, 4 * (c_.Below(3)));
        Emit(kOpLoadIndL, 1, 2);
        Emit(kOpStoreLocL, 2, 0, AnyLocal());
        break;
      case 8: {  // a call of a later function, or of itself (or one of its group) through its depth
        int g = f_ + 1 + static_cast<int>(c_.Below(static_cast<uint32_t>(functions_ - f_)));
        const bool in_group = InGroup(f_) && (g >= functions_ || InGroup(g) || c_.OneIn(2));
        if (g >= functions_ || in_group) {  // outside loops: a loop around it would make the calls grow without end
          if (loops_ > 0 || fn.self_calls == 0 || self_calls_made_ >= fn.self_calls) break;
          self_calls_made_++;
          g = in_group ? group_first_ + static_cast<int>(c_.Below(static_cast<uint32_t>(group_last_ - group_first_ + 1)))
                       : f_;
        }
        Call(g, c_.OneIn(2));
        if (c_.OneIn(4)) InPlaceBuiltin(0, true);  // right after the return, the result its word
        Emit(kOpStoreLocL, 0, 0, AnyLocal());
        break;
      }
      case 9:
        Builtin();
        Emit(kOpStoreLocL, 0, 0, AnyLocal());
        break;
      case 10: {  // a store into the code: an immediate, an ALU opcode, a jump's condition or target
        if (sites_.empty()) break;
        const Site s = sites_[c_.Below(static_cast<uint32_t>(sites_.size()))];
        if (s.kind == 0) {
          Expr(2, 1);
          Emit(kOpStoreSymL, 2, 0, s.at);
        } else if (s.kind == 3) {
          Emit(kOpMovImm, 0, 2, s.to[c_.Below(2)]);
          Emit(kOpStoreSymL, 2, 0, s.at);
        } else {
          static const uint8_t kAlu[] = {kOpAdd, kOpSub, kOpAnd, kOpOr, kOpXor, kOpMul};
          static const uint8_t kJcc[] = {kOpJe, kOpJne, kOpJl, kOpJge, kOpJb, kOpJae};
          Emit(kOpMovImm, 0, 2, s.kind == 1 ? kAlu[c_.Below(6)] : kJcc[c_.Below(6)]);
          Emit(kOpStoreSymB, 2, 0, s.at);
        }
        break;
      }
      case 11: {  // the stack by hand
        Expr(2, 1);
        Emit(kOpPush, 2, 0);
        if (c_.OneIn(2)) Emit(kOpXchg, AnyReg(), AnyReg());
        Emit(kOpPop, 0, static_cast<int>(c_.Below(6)));
        Emit(kOpStoreLocL, static_cast<int>(c_.Below(6)), 0, AnyLocal());
        break;
      }
      case 12: {  // a few raw register instructions
        static const uint8_t kOps[] = {kOpAdd, kOpSub, kOpMul, kOpAnd,  kOpOr,    kOpXor,  kOpShl,  kOpShr, kOpSar,
                                       kOpNeg, kOpNot, kOpSet, kOpXchg, kOpMovRR, kOpFadd, kOpFmul, kOpFsub};
        const int n = 1 + static_cast<int>(c_.Below(6));
        for (int i = 0; i < n; i++) {
          if (c_.OneIn(8)) SwapAddSwap(AnyReg(), AnyReg());
          else Emit(kOps[c_.Below(17)], AnyReg(), AnyReg());
        }
        Emit(kOpStoreLocL, AnyReg(), 0, AnyLocal());
        break;
      }
      case 13:  // rare faults: a wild load, a null call, a jump outside, a runaway push loop
        if (!c_.OneIn(24)) {
          Expr(2, 1);
          Emit(kOpStoreLocL, 2, 0, AnyLocal());
          break;
        }
        switch (c_.Below(4)) {
          case 0:
            Emit(kOpMovImm, 0, 1, c_.OneIn(2) ? 0x7FFF0000u : c_.Word());
            Emit(kOpLoadIndL, 1, 2);
            break;
          case 1:
            Emit(kOpMovImm, 0, 1, 0);
            Emit(kOpCallReg, 1, 0);
            break;
          case 2: {
            const uint32_t loop = Here();
            Emit(kOpPush, 0, 0);
            Emit(kOpAddImm, 0, 5, 1);
            Emit(kOpCmpImm, 0, 5, 0x7FFFFFFF);
            Patch(Emit(kOpJne, 0, 0, 0), loop);
            break;
          }
          default: Emit(kOpJmp, 0, 0, c_.Word()); break;
        }
        break;
      case 14:  // return early
        if (!c_.OneIn(4)) break;
        {
          Skip skip;
          Condition(&skip);
          returns_.push_back(Emit(kOpJmp, 0, 0, 0));
          PatchSkip(skip, Here());
        }
        break;
      case 15: {  // now and then a loop reading through a base it keeps in a register, off an end of the
                  // address space (it mostly stops there, so rarely)
        if (!c_.OneIn(128)) {
          Expr(2, 1);
          Emit(kOpStoreLocL, 2, 0, AnyLocal());
          break;
        }
        static const uint32_t kBases[] = {0x10000u + 12, 0x10000u - 8, 0xFFFFFFF8u, 0xFFFFFFFEu, 0x0000FFFEu};
        const uint32_t counter = AnyLocal();
        const uint32_t step = c_.OneIn(2) ? 4u : 0xFFFFFFFCu;
        Emit(kOpMovImm, 0, 1, kBases[c_.Below(5)]);
        Emit(kOpMovImm, 0, 0, 0);
        Emit(kOpStoreLocL, 0, 0, counter);
        loops_++;
        const uint32_t top = Here();
        Emit(kOpLoadLocL, 0, 4, counter);
        Emit(kOpMovImm, 0, 2, step);
        Emit(kOpMul, 2, 4);
        Emit(kOpAdd, 1, 4);
        Emit(kOpLoadIndL, 4, 2);
        Emit(kOpMovImm, 0, 2, 0);  // what lies there is not the program's: keep it out of the state
        Emit(kOpLea, 0, 0, counter);
        Emit(kOpPostop, 0, 0, 1);
        Emit(kOpLoadLocL, 0, 2, counter);
        Emit(kOpCmpImm, 0, 2, 2 + c_.Below(8));
        Patch(Emit(kOpJl, 0, 0, 0), top);
        loops_--;
        break;
      }
      case 16: FrameRewrite(); break;
      case 17: StackCode(true); break;
      case 18: StackCode(false); break;
      case 19:
      case 20: {  // if, with or without else
        Skip skip;
        Condition(&skip);
        Block(depth - 1);
        if (c_.OneIn(2)) {
          const size_t over = Emit(kOpJmp, 0, 0, 0);
          PatchSkip(skip, Here());
          const uint32_t other = Here();
          Block(depth - 1);
          Patch(over, Here());
          // Rewritten, the jump over the else may go into it: both run then.
          if (over) Remember(program_ + static_cast<uint32_t>(over), 3, Here(), other);
        } else {
          PatchSkip(skip, Here());
        }
        break;
      }
      default: {  // a counted loop over a local: tested at the top, or at the bottom
        const uint32_t counter = AnyLocal();
        const uint32_t n = c_.OneIn(8) ? 100 + c_.Below(400) : c_.Below(40);
        Emit(kOpMovImm, 0, 0, c_.Below(3));
        Emit(kOpStoreLocL, 0, 0, counter);
        loops_++;
        counters_.push_back(counter);
        if (c_.OneIn(2)) {
          const uint32_t top = Here();
          Emit(kOpMovImm, 0, 0, n);
          Emit(kOpLoadLocL, 0, 2, counter);
          Emit(kOpSub, 0, 2);
          const size_t done = Emit(kOpJge, 0, 0, 0);
          LoopBody(depth - 1);
          Emit(kOpLea, 0, 0, counter);
          Emit(kOpPostop, 0, 0, 1);
          Patch(Emit(kOpJmp, 0, 0, 0), top);
          Patch(done, Here());
        } else {
          const uint32_t top = Here();
          LoopBody(depth - 1);
          Emit(kOpLea, 0, 0, counter);
          Emit(kOpPostop, 0, 0, 1);
          Emit(kOpLoadLocL, 0, 2, counter);
          Emit(kOpCmpImm, 0, 2, n);
          Patch(Emit(kOpJl, 0, 0, 0), top);
        }
        counters_.pop_back();
        loops_--;
        break;
      }
    }
  }
  // What a callee may do to its caller through its own frame: the saved registers the caller
  // gets back (r1..r5 at -20..-4(r6)), the caller's frame pointer (0(r6)) and the address it
  // returns to (4(r6)). Main's frame has no caller.
  void FrameRewrite() {
    if (f_ == 0) {
      Expr(2, 1);
      Emit(kOpStoreLocL, 2, 0, AnyLocal());
      return;
    }
    switch (c_.Below(12)) {
      case 10:
      case 11: ContinuationRewrite(); break;
      case 8:
      case 9: {  // on a condition, a return without the leave, or out of the caller too
        Skip skip;
        Condition(&skip);
        if (c_.OneIn(2)) {
          Emit(kOpLea, 0, 7, 4);  // r7 at this frame's return address; the registers stay
        } else {
          // The caller's leave made here: r7 at its save area, its registers popped from there.
          Emit(kOpLoadLocL, 0, 7, 0);
          Emit(kOpAddImm, 0, 7, 0xFFFFFFECu);
          for (int r = 1; r <= 6; r++) Emit(kOpPop, 0, r);
        }
        Emit(kOpRet);
        PatchSkip(skip, Here());
        break;
      }
      case 0:
      case 1:
      case 2:  // a saved register
        Expr(2, 1);
        Emit(kOpStoreLocL, 2, 0, static_cast<uint32_t>(-4 - 4 * static_cast<int>(c_.Below(5))));
        break;
      case 3:  // the save area, the return address or the caller's arguments read back
        Emit(kOpLoadLocL, 0, 2, static_cast<uint32_t>(-20 + 4 * static_cast<int>(c_.Below(8))));
        Emit(kOpStoreLocL, 2, 0, AnyLocal());
        break;
      case 4:
      case 5: {  // the caller's frame pointer moved: its locals are others after the return
        static const uint32_t kShifts[] = {4, 0xFFFFFFFCu, 8, 0xFFFFFFF8u, 64, 0x40000000};
        Emit(kOpLoadLocL, 0, 2, 0);
        Emit(kOpAddImm, 0, 2, kShifts[c_.Below(6)]);
        Emit(kOpStoreLocL, 2, 0, 0);
        break;
      }
      default: {  // the return address: where another call of this function returns, the same,
                  // past the caller's pop or its store, a stub or the end mark (the context ends)
        static const uint32_t kSkips[] = {0, 0, 6, 12};
        if (c_.OneIn(2)) {  // another call's return site (made when all calls are known)
          returns_to_.push_back({Emit(kOpMovImm, 0, 2, 0), f_});
        } else if (c_.OneIn(8)) {
          Emit(kOpMovImm, 0, 2, c_.OneIn(4) ? 0xFFFFFFFFu : stubs_[c_.Below(kGenTrapCount)]);
        } else {
          Emit(kOpLoadLocL, 0, 2, 4);
          Emit(kOpAddImm, 0, 2, kSkips[c_.Below(4)]);
        }
        Emit(kOpStoreLocL, 2, 0, 4);
        break;
      }
    }
  }

  // The code the caller goes on with after this call (at the return address 4(r6)), or after
  // another call, rewritten while it may be cached and translated, followed into and back out
  // of: written back as it is, or the immediate word of its first instruction (the caller's pop
  // of the arguments, or the store of the result) one word more or less. At one depth, or at
  // every one.
  // With keep_r0 (a result waits in r0): no slice end after it, and r0 kept over the builtin.
  void ContinuationRewrite(bool keep_r0 = false) {
    const size_t other = c_.OneIn(2) ? AtDepth() : 0;
    const bool byte = c_.OneIn(4);
    const uint32_t at = c_.OneIn(3) ? 0 : 2;
    if (c_.OneIn(3)) {  // another call's, not on the stack now (made when all calls are known)
      continuations_.push_back({Emit(kOpMovImm, 0, 1, 0), 0, at});
    } else {
      Emit(kOpLoadLocL, 0, 1, 4);
      if (at) Emit(kOpAddImm, 0, 1, at);
    }
    Emit(byte ? kOpLoadIndB : kOpLoadIndL, 1, 2);
    if (at && !byte && c_.OneIn(2)) Emit(kOpAddImm, 0, 2, c_.OneIn(2) ? 4 : 0xFFFFFFFCu);
    if (!byte && c_.OneIn(3)) {
      // Written by a builtin (which tells the code cache, or not) instead of a store.
      if (keep_r0) Emit(kOpMovRR, 0, 5);
      Emit(kOpPush, 2, 0);
      Emit(kOpPush, 1, 0);
      Emit(kOpCall, 0, 0, stubs_[c_.OneIn(4) ? kGenTrapPoke : kGenTrapPokeNoted]);
      Emit(kOpAddImm, 7, 7, 8);
      if (keep_r0) Emit(kOpMovRR, 5, 0);
    } else {
      Emit(byte ? kOpStoreIndB : kOpStoreIndL, 2, 1);
    }
    if (!keep_r0 && c_.OneIn(2)) {  // the slice ends before the return: the next one starts with the change seen
      Emit(kOpPushImm, 0, 0, Value());
      Emit(kOpCall, 0, 0, stubs_[kGenTrapYield]);
      Emit(kOpAddImm, 7, 7, 4);
    }
    Patch(other, Here());
  }

  // A small routine written into the stack and called there through a register: below the
  // stack pointer (where the call's own push, or the frames of later calls, may run over it),
  // or in this frame's locals. Now and then it is called again after a call of another function
  // or a change of one of its words.
  void StackCode(bool below) {
    std::vector<uint8_t> routine = Routine();
    const uint32_t words = static_cast<uint32_t>(routine.size() / 4);
    const int locals = fn_[f_].locals;
    if (!below && static_cast<uint32_t>(locals) < words) below = true;
    static const uint32_t kGaps[] = {0, 4, 8, 60, 124, 508, 2044};
    const uint32_t under = 4 * words + kGaps[c_.Below(7)];
    const int lowest = below ? 0 : static_cast<int>(words - 1 + c_.Below(static_cast<uint32_t>(locals) - words + 1));
    // A call first: its frame runs over the place the routine will take while no code is there.
    if (below && f_ + 1 < functions_ && c_.OneIn(2)) {
      Call(f_ + 1 + static_cast<int>(c_.Below(static_cast<uint32_t>(functions_ - f_ - 1))));
      Emit(kOpStoreLocL, 0, 0, AnyLocal());
    }
    auto address = [&] {  // r1 = the routine's first byte
      if (below) {
        Emit(kOpMovRR, 7, 1);
        Emit(kOpAddImm, 0, 1, 0u - under);
      } else {
        Emit(kOpLea, 0, 1, Local(lowest));
      }
    };
    address();
    for (uint32_t i = 0; i < words; i++) {
      uint32_t w;
      std::memcpy(&w, routine.data() + 4 * i, 4);
      Emit(kOpMovImm, 0, 2, w);
      Emit(kOpStoreIndL, 2, 1);
      if (i + 1 < words) Emit(kOpAddImm, 0, 1, 4);
    }
    address();
    Emit(kOpCallReg, 1, 0);
    Emit(kOpStoreLocL, 0, 0, AnyLocal());
    if (Full() || !c_.OneIn(2)) return;
    switch (c_.Below(3)) {
      case 0:
        if (f_ + 1 < functions_) {
          Call(f_ + 1 + static_cast<int>(c_.Below(static_cast<uint32_t>(functions_ - f_ - 1))));
          Emit(kOpStoreLocL, 0, 0, AnyLocal());
        }
        break;
      case 1:  // one word of it changed
        address();
        if (words > 1) Emit(kOpAddImm, 0, 1, 4 * c_.Below(words));
        Emit(kOpMovImm, 0, 2, Value());
        Emit(c_.OneIn(2) ? kOpStoreIndB : kOpStoreIndL, 2, 1);
        break;
      default: break;
    }
    address();
    Emit(kOpCallReg, 1, 0);
    Emit(kOpStoreLocL, 0, 0, AnyLocal());
  }
  // Code that runs wherever it lies (no jump: its address is known only when it runs).
  std::vector<uint8_t> Routine() {
    std::vector<uint8_t> out;
    auto put = [&out](uint8_t op, int s, int d, uint32_t w) {
      uint8_t b[8];
      const int n = EncodeVmInstruction(b, op, s, d, w);
      out.insert(out.end(), b, b + n);
    };
    switch (c_.Below(4)) {
      case 0: put(kOpMovImm, 0, 0, Value()); break;
      case 1:
        put(kOpAddImm, 0, 0, Value());
        put(kOpMul, 0, 0, 0);
        break;
      case 2: {  // a builtin's stub called from the stack
        static const uint16_t kOneWord[] = {kGenTrapPlain, kGenTrapAbs, kGenTrapCounter, kGenTrapYield};
        put(kOpPush, 0, 0, 0);
        put(kOpCall, 0, 0, stubs_[kOneWord[c_.Below(4)]]);
        put(kOpAddImm, 7, 7, 4);
        break;
      }
      default: {  // a later function, its frames below the routine's own return address
        if (f_ + 1 >= functions_) {
          put(kOpMovImm, 0, 0, Value());
          break;
        }
        const int g = f_ + 1 + static_cast<int>(c_.Below(static_cast<uint32_t>(functions_ - f_ - 1)));
        for (int i = fn_[g].params - 1; i >= 0; i--) put(kOpPushImm, 0, 0, i == 0 ? c_.Below(4) : Value());
        put(kOpCall, 0, 0, fn_[g].addr);
        if (fn_[g].params) put(kOpAddImm, 7, 7, 4 * static_cast<uint32_t>(fn_[g].params));
        break;
      }
    }
    put(kOpRet, 0, 0, 0);
    while (out.size() % 4) out.push_back(0);
    return out;
  }

  // An element of the ints (or bytes) at the innermost loop's counter plus a constant, scaled by
  // its size as a multiply or a shift, read into a local or written: the compiler's index,
  // scale, base and access, not masked (a long loop walks past the array's end).
  void CounterIndexed() {
    const bool bytes = c_.OneIn(4), store = c_.OneIn(2);
    if (store) Expr(5, 0);
    Emit(kOpLoadLocL, 0, 2, counters_.back());
    if (const uint32_t k = c_.Below(3)) {
      Emit(kOpMovImm, 0, 0, k);
      Emit(kOpAdd, 0, 2);
    }
    if (!bytes) {
      const bool shift = c_.OneIn(3);
      Emit(kOpMovImm, 0, 0, shift ? 2 : 4);
      Emit(shift ? kOpShl : kOpMul, 0, 2);
    }
    Emit(kOpMovImm, 0, 1, program_ + (bytes ? kGenBytes : kGenInts));
    Emit(kOpAdd, 2, 1);
    if (store) {
      Emit(bytes ? kOpStoreIndB : kOpStoreIndL, 5, 1);
      return;
    }
    Emit(bytes ? kOpLoadIndSB : kOpLoadIndL, 1, 3);
    const uint32_t sum = AnyLocal();
    Emit(kOpLoadLocL, 0, 4, sum);
    Emit(kOpAdd, 3, 4);
    Emit(kOpStoreLocL, 4, 0, sum);
  }

  // Now and then a tight body, one block that loops to itself with its locals in registers:
  // elements at the counter, sums into locals, locals stepped.
  void LoopBody(int depth) {
    if (!c_.OneIn(3)) return Block(depth);
    if (c_.OneIn(4)) return ManyLocalsStepped();
    const int n = 1 + static_cast<int>(c_.Below(3));
    for (int i = 0; i < n && !Full(); i++) {
      switch (c_.Below(4)) {
        case 0:
        case 1: CounterIndexed(); break;
        case 2:
          Emit(kOpLoadLocL, 0, 2, AnyLocal());
          Emit(kOpLoadLocL, 0, 3, counters_.back());
          Emit(c_.OneIn(2) ? kOpAdd : kOpXor, 3, 2);
          Emit(kOpStoreLocL, 2, 0, AnyLocal());
          break;
        default:
          Emit(kOpLea, 0, 0, AnyLocal());
          Emit(c_.OneIn(2) ? kOpPostop : kOpPreop, 0, 0, 1);
          break;
      }
    }
  }

  // A body that steps more locals than machine code has registers free for them (so the ones it
  // keeps the slice count or the line map in are lent too), now and then with a builtin computed
  // in place among them, which the lent registers must survive.
  void ManyLocalsStepped() {
    const int have = fn_[f_].locals;
    const int m = std::min(have, 4 + static_cast<int>(c_.Below(6)));
    const int first = static_cast<int>(c_.Below(static_cast<uint32_t>(have - m + 1)));
    for (int i = 0; i < m && !Full(); i++) {
      const uint32_t place = Local(first + i);
      switch (c_.Below(3)) {
        case 0:
          Emit(kOpLea, 0, 0, place);
          Emit(kOpPostop, 0, 0, c_.OneIn(4) ? 0xFFFFFFFFu : 1);
          break;
        case 1:
          Emit(kOpLoadLocL, 0, 2, place);
          Emit(kOpLoadLocL, 0, 3, counters_.back());
          Emit(kOpAdd, 3, 2);
          Emit(kOpStoreLocL, 2, 0, place);
          break;
        default:
          Emit(kOpLoadLocL, 0, 4, place);
          Emit(kOpAddImm, 4, 4, Value());
          Emit(kOpStoreLocL, 4, 0, place);
          break;
      }
      if (c_.OneIn(8)) {
        static const uint16_t kInPlace[] = {kGenTrapAbs, kGenTrapSgn, kGenTrapCounter};
        Emit(kOpLoadLocL, 0, 4, place);
        Emit(kOpPush, 4, 0);
        Emit(kOpCall, 0, 0, stubs_[kInPlace[c_.Below(3)]]);
        Emit(kOpAddImm, 7, 7, 4);
        Emit(kOpStoreLocL, 0, 0, place);
      }
    }
  }

  void Block(int depth) {
    const int n = 1 + static_cast<int>(c_.Below(c_.OneIn(6) ? 30 : 5));
    for (int i = 0; i < n && !Full(); i++) Statement(depth);
  }

  ProgramChoices& c_;
  const uint32_t program_;
  std::vector<uint8_t>* code_ = nullptr;
  size_t pc_ = 0;
  uint32_t stubs_[kGenTrapCount] = {};
  Fn fn_[5];
  int functions_ = 1;
  int f_ = 0;
  int self_calls_made_ = 0;  // calls of itself or of its group
  int group_first_ = -1, group_last_ = -2;  // functions that call one another (none: first > last)
  int loops_ = 0;  // loops around the statement being made
  std::vector<Fixup> calls_;
  std::vector<Fixup> returns_to_;  // movl r2, $ret whose word is a return site of calls of fn
  std::vector<Fixup> continuations_;  // movl r1, $ret + (the Fixup's ret): the code after a call
  std::vector<size_t> returns_;
  std::vector<uint32_t> counters_;  // the counters of the loops around the statement being made
  std::vector<Site> sites_;
};

}  // namespace vmgen
