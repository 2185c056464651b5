// The interpreter: one slice of at most 255 instructions of a context.
//
// Registers live in the context; ip and the flags are kept in locals and written back before
// every trap and at every exit, so a builtin sees (and may replace or free) a consistent context.
// Every load, store and code fetch goes through the arena range check; the committed top of the
// arena only grows, so a cached copy is conservative and is refreshed once before an address is
// refused.
#include <cmath>
#include <cstring>

#include "platform/arena.h"
#include "script/vm/opcodes.h"
#include "script/vm/vm_state.h"

namespace {

constexpr uint32_t kEndIp = 0xFFFFFFFFu;

template <bool kChecked>
inline bool InArena(uint32_t& top, uint32_t a, uint32_t n) {
  if constexpr (!kChecked) {
    return true;
  } else {
    if (__builtin_expect(a >= kArenaFirstAddress && static_cast<uint64_t>(a) + n <= top, 1)) return true;
    top = arena_detail::g_top.load(std::memory_order_acquire);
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

inline uint32_t FloatToInt(uint32_t bits) {
  float f = AsFloat(bits);
  // NaN and values outside the int range give the "integer indefinite" value.
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(f));
}

template <bool kChecked>
int RunSlice(ScriptContext* ctx) {
  if (g_stop_flag.load(std::memory_order_relaxed) || ctx->state != kScriptRunning) return 1;

  // Threaded dispatch: every handler ends in its own indirect jump (a GNU extension that g++ and
  // clang share), which predicts far better than one shared switch.
  static const void* const kDispatch[256] = {
      &&L_Nop, &&L_Trap, &&L_Xchg, &&L_MovRR, &&L_MovImm, &&L_MovLabel,
      &&L_LoadSymB, &&L_LoadSymSB, &&L_LoadSymW, &&L_LoadSymSW, &&L_LoadSymL, &&L_Lea,
      &&L_LoadLocB, &&L_LoadLocSB, &&L_LoadLocW, &&L_LoadLocSW, &&L_LoadLocL, &&L_LoadIndB,
      &&L_LoadIndSB, &&L_LoadIndW, &&L_LoadIndSW, &&L_LoadIndL, &&L_StoreSymB, &&L_StoreSymW,
      &&L_StoreSymL, &&L_StoreLocB, &&L_StoreLocW, &&L_StoreLocL, &&L_StoreIndB, &&L_StoreIndW,
      &&L_StoreIndL, &&L_Push, &&L_PushImm, &&L_Pop, &&L_Enter, &&L_Leave,
      &&L_Call, &&L_CallReg, &&L_Ret, &&L_Preop, &&L_Postop, &&L_PreincB,
      &&L_PostincB, &&L_PredecB, &&L_PostdecB, &&L_PreincW, &&L_PostincW, &&L_PredecW,
      &&L_PostdecW, &&L_ZeroSymB, &&L_ZeroSymW, &&L_ZeroSymL, &&L_ZeroLocB, &&L_ZeroLocW,
      &&L_ZeroLocL, &&L_Cmp, &&L_CmpImm, &&L_Set, &&L_Add, &&L_AddImm,
      &&L_Sub, &&L_SubImm, &&L_Mul, &&L_Div, &&L_Mod, &&L_Shl,
      &&L_Shr, &&L_Sar, &&L_Neg, &&L_Not, &&L_And, &&L_Or,
      &&L_Xor, &&L_Jmp, &&L_Je, &&L_Jne, &&L_Jg, &&L_Jge,
      &&L_Jl, &&L_Jle, &&L_Ja, &&L_Jae, &&L_Jb, &&L_Jbe,
      &&L_Ftoi, &&L_Itof, &&L_Fadd, &&L_Fsub, &&L_Fmul, &&L_Fdiv,
      &&L_Fmod, &&L_Fneg,
      // 92..255
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction,
      &&invalid_instruction, &&invalid_instruction, &&invalid_instruction, &&invalid_instruction};

  uint8_t* const base = ArenaBase();
  uint32_t top = arena_detail::g_top.load(std::memory_order_acquire);
  uint32_t* const r = ctx->r;
  uint32_t ip = ctx->ip;
  uint8_t eq = ctx->eq, lt = ctx->lt, below = ctx->below;
  uint32_t stack = ctx->stack;
  uint32_t stack_size = static_cast<uint32_t>(ctx->stack_size);
  int error = -1;
  int count = 255;
  const uint8_t* p;
  uint8_t rb;

// The stack check of the stack instructions: the new r7 must lie inside the stack block.
#define STACK_OK(v) (static_cast<uint32_t>((v) - stack) < stack_size)
#define CHECK(addr, n) \
  if (!InArena<kChecked>(top, (addr), (n))) goto bad_address
#define FAIL(code) \
  do {             \
    error = (code); \
    goto fail;     \
  } while (0)
// Register byte: S in the high nibble, D in the low one; 8..15 name no register.
#define REGS()                              \
  rb = p[1];                                \
  if (rb & 0x88) goto invalid_instruction;
#define D r[rb & 7]
#define S r[rb >> 4]
#define W1 Rd32(p + 1)
#define W2 Rd32(p + 2)
#define FETCH()                                                        \
  do {                                                                 \
    if (__builtin_expect(!InArena<kChecked>(top, ip, 6), 0)) goto fetch_near_end; \
    p = base + ip;                                                     \
  } while (0)
// After each instruction: the stop flag, the slice counter, then the next instruction.
#define NEXT(len)                                                                          \
  do {                                                                                     \
    ip += (len);                                                                           \
    if (__builtin_expect(g_stop_flag.load(std::memory_order_relaxed) != 0, 0)) goto done; \
    if (__builtin_expect(--count == 0, 0)) goto done;                                      \
    FETCH();                                                                               \
    goto* kDispatch[p[0]];                                                                 \
  } while (0)
#define JUMP_TO(target) \
  do {                  \
    ip = (target);      \
    NEXT(0);            \
  } while (0)
#define SX8(v) static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)))
#define SX16(v) static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)))
#define SET_FLAGS(a, b)                                            \
  eq = (a) == (b);                                                 \
  lt = static_cast<int32_t>(a) < static_cast<int32_t>(b);          \
  below = (a) < (b)

  FETCH();
  goto* kDispatch[p[0]];

fetch_near_end:
  // Near the end of the arena: check only the bytes this instruction has.
  {
    CHECK(ip, 1);
    int len = VmInstructionLength(base[ip]);
    if (len > 1) CHECK(ip, static_cast<uint32_t>(len));
    p = base + ip;
    goto* kDispatch[p[0]];
  }

L_Nop:
  NEXT(1);
L_Trap: {
  unsigned number = Rd16(p + 1);
  ip += 3;
  ctx->ip = ip;
  ctx->eq = eq;
  ctx->lt = lt;
  ctx->below = below;
  // A yielding builtin may have replaced or freed ctx: touch nothing after it.
  if (g_trap_handler(number, ctx)) return 1;
  if (ctx->state != kScriptRunning) return 1;
  ip = ctx->ip;
  eq = ctx->eq;
  lt = ctx->lt;
  below = ctx->below;
  stack = ctx->stack;
  stack_size = static_cast<uint32_t>(ctx->stack_size);
  top = arena_detail::g_top.load(std::memory_order_acquire);
  NEXT(0);
}
L_Xchg: {
  REGS();
  uint32_t t = D;
  D = S;
  S = t;
  NEXT(2);
}
L_MovRR:
  REGS();
  D = S;
  NEXT(2);
L_MovImm:
L_MovLabel:
  REGS();
  D = W2;
  NEXT(6);

L_LoadSymB: { REGS(); uint32_t a = W2; CHECK(a, 1); D = base[a]; NEXT(6); }
L_LoadSymSB: { REGS(); uint32_t a = W2; CHECK(a, 1); D = SX8(base[a]); NEXT(6); }
L_LoadSymW: { REGS(); uint32_t a = W2; CHECK(a, 2); D = Rd16(base + a); NEXT(6); }
L_LoadSymSW: { REGS(); uint32_t a = W2; CHECK(a, 2); D = SX16(Rd16(base + a)); NEXT(6); }
L_LoadSymL: { REGS(); uint32_t a = W2; CHECK(a, 4); D = Rd32(base + a); NEXT(6); }
L_Lea:
  REGS();
  D = r[6] + W2;
  NEXT(6);
L_LoadLocB: { REGS(); uint32_t a = r[6] + W2; CHECK(a, 1); D = base[a]; NEXT(6); }
L_LoadLocSB: { REGS(); uint32_t a = r[6] + W2; CHECK(a, 1); D = SX8(base[a]); NEXT(6); }
L_LoadLocW: { REGS(); uint32_t a = r[6] + W2; CHECK(a, 2); D = Rd16(base + a); NEXT(6); }
L_LoadLocSW: { REGS(); uint32_t a = r[6] + W2; CHECK(a, 2); D = SX16(Rd16(base + a)); NEXT(6); }
L_LoadLocL: { REGS(); uint32_t a = r[6] + W2; CHECK(a, 4); D = Rd32(base + a); NEXT(6); }
L_LoadIndB: { REGS(); uint32_t a = S; CHECK(a, 1); D = base[a]; NEXT(2); }
L_LoadIndSB: { REGS(); uint32_t a = S; CHECK(a, 1); D = SX8(base[a]); NEXT(2); }
L_LoadIndW: { REGS(); uint32_t a = S; CHECK(a, 2); D = Rd16(base + a); NEXT(2); }
L_LoadIndSW: { REGS(); uint32_t a = S; CHECK(a, 2); D = SX16(Rd16(base + a)); NEXT(2); }
L_LoadIndL: { REGS(); uint32_t a = S; CHECK(a, 4); D = Rd32(base + a); NEXT(2); }
L_StoreSymB: { REGS(); uint32_t a = W2; CHECK(a, 1); base[a] = static_cast<uint8_t>(S); NEXT(6); }
L_StoreSymW: { REGS(); uint32_t a = W2; CHECK(a, 2); Wr16(base + a, static_cast<uint16_t>(S)); NEXT(6); }
L_StoreSymL: { REGS(); uint32_t a = W2; CHECK(a, 4); Wr32(base + a, S); NEXT(6); }
L_StoreLocB: { REGS(); uint32_t a = r[6] + W2; CHECK(a, 1); base[a] = static_cast<uint8_t>(S); NEXT(6); }
L_StoreLocW: { REGS(); uint32_t a = r[6] + W2; CHECK(a, 2); Wr16(base + a, static_cast<uint16_t>(S)); NEXT(6); }
L_StoreLocL: { REGS(); uint32_t a = r[6] + W2; CHECK(a, 4); Wr32(base + a, S); NEXT(6); }
L_StoreIndB: { REGS(); uint32_t a = D; CHECK(a, 1); base[a] = static_cast<uint8_t>(S); NEXT(2); }
L_StoreIndW: { REGS(); uint32_t a = D; CHECK(a, 2); Wr16(base + a, static_cast<uint16_t>(S)); NEXT(2); }
L_StoreIndL: { REGS(); uint32_t a = D; CHECK(a, 4); Wr32(base + a, S); NEXT(2); }

L_Push: {
  REGS();
  uint32_t sp = r[7] - 4;
  r[7] = sp;
  if (!STACK_OK(sp)) FAIL(kErrStackOverrun);
  Wr32(base + sp, S);
  NEXT(2);
}
L_PushImm: {
  uint32_t sp = r[7] - 4;
  r[7] = sp;
  if (!STACK_OK(sp)) FAIL(kErrStackOverrun);
  Wr32(base + sp, W1);
  NEXT(5);
}
L_Pop: {
  REGS();
  uint32_t sp = r[7] + 4;
  r[7] = sp;
  // The popped word itself must lie in the stack too (a misaligned r7 near the base).
  if (!STACK_OK(sp) || sp - stack < 4) FAIL(kErrStackOverrun);
  D = Rd32(base + sp - 4);
  NEXT(2);
}
L_Enter: {
  uint32_t n = W1;
  uint32_t s = r[7];
  uint32_t sp = s - n - 24;
  r[7] = sp;
  // A negative frame size could put the save area below the block: refuse that as well.
  if (!STACK_OK(sp) || static_cast<uint32_t>(s - 24 - stack) > stack_size + kStackPadBytes - 24)
    FAIL(kErrStackOverrun);
  uint8_t* save = base + s - 24;
  for (int i = 0; i < 6; i++) Wr32(save + 4 * i, r[1 + i]);
  r[6] = s - 4;
  NEXT(5);
}
L_Leave: {
  uint32_t n = W1;
  if (static_cast<uint32_t>(r[7] + n + 24 - stack) >= stack_size) {
    // The outermost frame: the context ends.
    ip += 5;
    ctx->state = kScriptEnded;
    goto done;
  }
  uint32_t sp = r[7] + n;
  const uint8_t* save = base + sp;
  for (int i = 0; i < 6; i++) r[1 + i] = Rd32(save + 4 * i);
  r[7] = sp + 24;
  NEXT(5);
}
L_Call: {
  uint32_t target = W1;
  uint32_t sp = r[7] - 4;
  r[7] = sp;
  if (!STACK_OK(sp)) FAIL(kErrStackOverrun);
  Wr32(base + sp, ip + 5);
  JUMP_TO(target);
}
L_CallReg: {
  REGS();
  uint32_t target = S;
  if (target == 0) FAIL(kErrCallNull);
  uint32_t sp = r[7] - 4;
  r[7] = sp;
  if (!STACK_OK(sp)) FAIL(kErrStackOverrun);
  Wr32(base + sp, ip + 2);
  JUMP_TO(target);
}
L_Ret: {
  uint32_t sp = r[7] + 4;
  r[7] = sp;
  if (!STACK_OK(sp) || sp - stack < 4) FAIL(kErrStackOverrun);
  ip = Rd32(base + sp - 4);
  if (ip == kEndIp) {
    ctx->state = kScriptEnded;
    goto done;
  }
  NEXT(0);
}
L_Preop:
L_Postop: {
  REGS();
  uint32_t a = S;
  CHECK(a, 4);
  uint32_t old = Rd32(base + a);
  uint32_t now = old + W2;
  Wr32(base + a, now);
  D = p[0] == kOpPreop ? now : old;
  NEXT(6);
}
L_PreincB:
L_PostincB:
L_PredecB:
L_PostdecB: {
  REGS();
  uint32_t a = S;
  CHECK(a, 1);
  uint8_t old = base[a];
  uint8_t now = static_cast<uint8_t>(p[0] <= kOpPostincB ? old + 1 : old - 1);
  base[a] = now;
  D = (p[0] == kOpPreincB || p[0] == kOpPredecB) ? now : old;
  NEXT(2);
}
L_PreincW:
L_PostincW:
L_PredecW:
L_PostdecW: {
  REGS();
  uint32_t a = S;
  CHECK(a, 2);
  uint16_t old = Rd16(base + a);
  uint16_t now = static_cast<uint16_t>(p[0] <= kOpPostincW ? old + 1 : old - 1);
  Wr16(base + a, now);
  D = (p[0] == kOpPreincW || p[0] == kOpPredecW) ? now : old;
  NEXT(2);
}
L_ZeroSymB: { uint32_t a = W1; CHECK(a, 1); eq = base[a] == 0; NEXT(5); }
L_ZeroSymW: { uint32_t a = W1; CHECK(a, 2); eq = Rd16(base + a) == 0; NEXT(5); }
L_ZeroSymL: { uint32_t a = W1; CHECK(a, 4); eq = Rd32(base + a) == 0; NEXT(5); }
L_ZeroLocB: { uint32_t a = r[6] + W1; CHECK(a, 1); eq = base[a] == 0; NEXT(5); }
L_ZeroLocW: { uint32_t a = r[6] + W1; CHECK(a, 2); eq = Rd16(base + a) == 0; NEXT(5); }
L_ZeroLocL: { uint32_t a = r[6] + W1; CHECK(a, 4); eq = Rd32(base + a) == 0; NEXT(5); }
L_Cmp: {
  REGS();
  uint32_t d = D, s = S;
  SET_FLAGS(d, s);
  NEXT(2);
}
L_CmpImm: {
  REGS();
  uint32_t d = D, v = W2;
  SET_FLAGS(d, v);
  NEXT(6);
}
L_Set:
  REGS();
  D = S == 0;
  NEXT(2);
L_Add:
  REGS();
  D += S;
  NEXT(2);
L_AddImm:
  REGS();
  D += W2;
  NEXT(6);
L_Sub: {
  REGS();
  uint32_t d = D, s = S;
  SET_FLAGS(d, s);
  D = d - s;
  NEXT(2);
}
L_SubImm: {
  REGS();
  uint32_t d = D, v = W2;
  SET_FLAGS(d, v);
  D = d - v;
  NEXT(6);
}
L_Mul:
  REGS();
  D *= S;
  NEXT(2);
L_Div: {
  REGS();
  int32_t d = static_cast<int32_t>(D), s = static_cast<int32_t>(S);
  if (s == 0) FAIL(kErrDivideByZero);
  D = s == -1 ? 0u - D : static_cast<uint32_t>(d / s);  // INT_MIN / -1 wraps to INT_MIN
  NEXT(2);
}
L_Mod: {
  REGS();
  int32_t d = static_cast<int32_t>(D), s = static_cast<int32_t>(S);
  if (s == 0) FAIL(kErrDivideByZero);
  D = s == -1 ? 0u : static_cast<uint32_t>(d % s);
  NEXT(2);
}
L_Shl:
  REGS();
  D <<= (S & 31);
  NEXT(2);
L_Shr:
  REGS();
  D >>= (S & 31);
  NEXT(2);
L_Sar:
  REGS();
  D = static_cast<uint32_t>(static_cast<int32_t>(D) >> (S & 31));
  NEXT(2);
L_Neg:
  REGS();
  D = 0u - S;
  NEXT(2);
L_Not:
  REGS();
  D = ~S;
  NEXT(2);
L_And:
  REGS();
  D &= S;
  NEXT(2);
L_Or:
  REGS();
  D |= S;
  NEXT(2);
L_Xor:
  REGS();
  D ^= S;
  NEXT(2);
L_Jmp:
  JUMP_TO(W1);
L_Je:
  JUMP_TO(eq ? W1 : ip + 5);
L_Jne:
  JUMP_TO(!eq ? W1 : ip + 5);
L_Jg:
  JUMP_TO((!lt && !eq) ? W1 : ip + 5);
L_Jge:
  JUMP_TO((!lt || eq) ? W1 : ip + 5);
L_Jl:
  JUMP_TO((lt && !eq) ? W1 : ip + 5);
L_Jle:
  JUMP_TO((lt || eq) ? W1 : ip + 5);
L_Ja:
  JUMP_TO((!below && !eq) ? W1 : ip + 5);
L_Jae:
  JUMP_TO((!below || eq) ? W1 : ip + 5);
L_Jb:
  JUMP_TO((below && !eq) ? W1 : ip + 5);
L_Jbe:
  JUMP_TO((below || eq) ? W1 : ip + 5);
L_Ftoi:
  REGS();
  D = FloatToInt(S);
  NEXT(2);
L_Itof:
  REGS();
  D = FloatBits(static_cast<float>(static_cast<int32_t>(S)));
  NEXT(2);
L_Fadd:
  REGS();
  D = FloatBits(AsFloat(D) + AsFloat(S));
  NEXT(2);
L_Fsub: {
  REGS();
  float a = AsFloat(D), b = AsFloat(S);
  eq = a == b;
  lt = a < b;
  below = 0;
  D = FloatBits(a - b);
  NEXT(2);
}
L_Fmul:
  REGS();
  D = FloatBits(AsFloat(D) * AsFloat(S));
  NEXT(2);
L_Fdiv:
  REGS();
  D = FloatBits(AsFloat(D) / AsFloat(S));
  NEXT(2);
L_Fmod:
  REGS();
  D = FloatBits(static_cast<float>(std::fmod(static_cast<double>(AsFloat(D)), static_cast<double>(AsFloat(S)))));
  NEXT(2);
L_Fneg:
  REGS();
  D = S ^ 0x80000000u;
  NEXT(2);

done:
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
  ctx->ip = ip;
  ctx->eq = eq;
  ctx->lt = lt;
  ctx->below = below;
  ScriptRuntimeError(ctx, error);
  return 1;

#undef STACK_OK
#undef CHECK
#undef FAIL
#undef REGS
#undef D
#undef S
#undef W1
#undef W2
#undef FETCH
#undef NEXT
#undef JUMP_TO
#undef SX8
#undef SX16
#undef SET_FLAGS
}

}  // namespace

int RunScriptSlice(ScriptContext* ctx) {
  if (!ctx) return 1;
  return RunSlice<true>(ctx);
}

int RunScriptSliceUnchecked(ScriptContext* ctx) {
  if (!ctx) return 1;
  return RunSlice<false>(ctx);
}

bool DecodeRegisterPair(ScriptContext* ctx, uint32_t** source, uint32_t** destination) {
  uint8_t rb;
  if (!ctx || !VmLoad8(ctx->ip, &rb) || (rb & 0x88)) return false;
  ctx->ip++;
  if (source) *source = &ctx->r[rb >> 4];
  if (destination) *destination = &ctx->r[rb & 7];
  return true;
}
