// Runs one program three ways (machine code, decoded blocks without it, one instruction at a
// time) and says where they part: the context after every call, the error, the calls of the
// builtins that have effects (number, words, result, in order) and the program and stack blocks
// at the end must all be the same. The builtins (vm_program_gen.h's GenTrap) stand for the kinds
// the dispatcher has: yielding, plain, pure ones computed in place, a reader of shared state
// called in place that sometimes declines, one that asks to stop, and ones that write memory.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/driver/vm_program_gen.h"
#include "platform/arena.h"
#include "script/vm/code_cache.h"
#include "script/vm/context.h"
#include "script/vm/native_code.h"
#include "script/vm/vm_state.h"

namespace vmgen {

// What the handlers with effects did, in order; their shared state.
inline std::vector<uint32_t> g_gen_log;
inline uint32_t g_gen_counter = 0;

// Machine code calls the handlers computed in place as System V functions, which may change
// every register the convention gives them (rax, rcx, rdx, rsi, rdi, r8-r11, xmm0-xmm15, the
// flags). Small handlers seldom touch most of them, so each one here writes a pattern into all of
// them first: code that keeps anything there across the call without saving it is caught.
inline void ClobberCallerSavedRegisters() {
#if defined(__x86_64__)
  asm volatile(
      "movabsq $0x5A5A5A5AA5A5A5A5, %%rax\n"
      "movq %%rax, %%rcx\n movq %%rax, %%rdx\n movq %%rax, %%rsi\n movq %%rax, %%rdi\n"
      "movq %%rax, %%r8\n movq %%rax, %%r9\n movq %%rax, %%r10\n movq %%rax, %%r11\n"
      "movq %%rax, %%xmm0\n pshufd $0, %%xmm0, %%xmm0\n"
      "movaps %%xmm0, %%xmm1\n movaps %%xmm0, %%xmm2\n movaps %%xmm0, %%xmm3\n movaps %%xmm0, %%xmm4\n"
      "movaps %%xmm0, %%xmm5\n movaps %%xmm0, %%xmm6\n movaps %%xmm0, %%xmm7\n movaps %%xmm0, %%xmm8\n"
      "movaps %%xmm0, %%xmm9\n movaps %%xmm0, %%xmm10\n movaps %%xmm0, %%xmm11\n movaps %%xmm0, %%xmm12\n"
      "movaps %%xmm0, %%xmm13\n movaps %%xmm0, %%xmm14\n movaps %%xmm0, %%xmm15\n"
      "cmpq %%rax, %%rcx\n"
      :
      :
      : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",
        "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc");
#endif
}

inline int32_t GenAbs(int32_t* a) {
  ClobberCallerSavedRegisters();
  return a[0] > 0 ? a[0] : static_cast<int32_t>(0u - static_cast<uint32_t>(a[0]));
}
inline int32_t GenSgn(int32_t* a) {
  ClobberCallerSavedRegisters();
  return a[0] > 0 ? 1 : (a[0] < 0 ? -1 : 0);
}
// The float ones as their definitions say: the square root through double; fabs clears the
// sign and makes a signalling NaN quiet, written in bits (a compiler may fold the trip through
// double of the handler it stands for into a float fabs, which keeps a signalling NaN as it is).
inline int32_t GenFabs(int32_t* a) {
  ClobberCallerSavedRegisters();
  uint32_t bits = static_cast<uint32_t>(a[0]) & 0x7FFFFFFFu;
  if (bits > 0x7F800000u) bits |= 0x00400000u;
  return static_cast<int32_t>(bits);
}
inline int32_t GenSqrt(int32_t* a) {
  ClobberCallerSavedRegisters();
  float f;
  std::memcpy(&f, &a[0], 4);
  const float r = static_cast<float>(std::sqrt(static_cast<double>(f)));
  int32_t out;
  std::memcpy(&out, &r, 4);
  return out;
}
inline int32_t GenMix(int32_t* a) {
  ClobberCallerSavedRegisters();
  return static_cast<int32_t>(static_cast<uint32_t>(a[0]) * 3u - static_cast<uint32_t>(a[1]));
}
inline int32_t GenCounter(int32_t* a) {
  g_gen_counter = g_gen_counter * 1103515245u + 12345u + static_cast<uint32_t>(a[0]);
  g_gen_log.insert(g_gen_log.end(), {kGenTrapCounter, static_cast<uint32_t>(a[0]), g_gen_counter});
  return static_cast<int32_t>(g_gen_counter >> 8);
}
// In place under no lock; declines for some words, which then go the trap's way.
inline int GenShared(unsigned number, int32_t* args) {
  ClobberCallerSavedRegisters();
  if (number != kGenTrapCounter || (args[0] & 15) == 3) return 0;
  args[0] = GenCounter(args);
  return 1;
}

inline int GenTrap(unsigned number, ScriptContext* ctx) {
  int32_t w[2] = {};
  const int words = number < kGenTrapCount ? kGenTrapWords[number] : 0;
  for (int i = 0; i < words; i++) {
    uint32_t v;
    if (!VmLoad32(ctx->r[7] + 4 + 4 * static_cast<uint32_t>(i), &v)) {
      ScriptRuntimeError(ctx, kErrBadAddress);
      return 1;
    }
    w[i] = static_cast<int32_t>(v);
  }
  uint32_t result = 0;
  int yield = 0;
  switch (number) {
    case kGenTrapYield: result = static_cast<uint32_t>(w[0]) * 2 + 1, yield = 1; break;
    case kGenTrapPlain: result = static_cast<uint32_t>(w[0]) ^ 0x55; break;
    case kGenTrapAbs: result = static_cast<uint32_t>(GenAbs(w)); break;
    case kGenTrapSgn: result = static_cast<uint32_t>(GenSgn(w)); break;
    case kGenTrapFabs: result = static_cast<uint32_t>(GenFabs(w)); break;
    case kGenTrapSqrt: result = static_cast<uint32_t>(GenSqrt(w)); break;
    case kGenTrapMix: result = static_cast<uint32_t>(GenMix(w)); break;
    case kGenTrapCounter: result = static_cast<uint32_t>(GenCounter(w)); break;
    case kGenTrapStop: g_stop_flag.store(1); break;
    case kGenTrapPoke:
    case kGenTrapPokeNoted: {
      const uint32_t a = static_cast<uint32_t>(w[0]);
      result = VmStore32(a, static_cast<uint32_t>(w[1])) ? 1 : 0;
      if (result && number == kGenTrapPokeNoted) NoteCodeWritten(a, 4);
      break;
    }
    default: result = 0xDEAD; break;  // a number that rewritten code made up
  }
  // Pure ones are not logged: machine code computes them without a call.
  if (number != kGenTrapCounter && (number < kGenTrapAbs || number > kGenTrapMix))
    g_gen_log.insert(g_gen_log.end(), {number, static_cast<uint32_t>(w[0]), result});
  ctx->r[0] = result;
  return yield;
}

inline const TrapTraits* GenTrapTraits() {
  static const TrapTraits kTraits[kGenTrapCount] = {
      {nullptr, 1, false, nullptr, kTrapCallsHandler, false},   // yield
      {nullptr, 1, true, nullptr, kTrapCallsHandler, false},    // plain
      {GenAbs, 1, true, nullptr, kTrapAbs, true},               //
      {GenSgn, 1, true, nullptr, kTrapSgn, true},               //
      {GenFabs, 1, true, nullptr, kTrapFabs, true},             //
      {GenSqrt, 1, true, nullptr, kTrapSqrt, true},             //
      {GenMix, 2, true, nullptr, kTrapCallsHandler, true},      //
      {nullptr, 1, true, GenShared, kTrapCallsHandler, false},  // counter
      {nullptr, 0, true, nullptr, kTrapCallsHandler, false},    // stop
      {nullptr, 2, false, nullptr, kTrapCallsHandler, false},   // poke
      {nullptr, 2, true, nullptr, kTrapCallsHandler, false},    // poke, noted
  };
  return kTraits;
}

enum class RunMode { kNative, kBlocks, kSingleSteps };

// The run at which machine code translates a block: picked after the program is made, so that a
// seed or an input makes the same program as before; an input that ran out picks 1 (every block
// translated as it is decoded), the others cross the threshold at other moments.
inline int PickTranslateAt(ProgramChoices& c) {
  static const int kAt[] = {1, 1, 2, 3, kRunsBeforeFirstTranslation, 5, 9, 17};
  return kAt[c.Below(8)];
}

// The room left in the code space when the machine code run starts: mostly all of it; some runs
// leave none, a few lines or a few blocks' worth, so that translations meet the end of the code
// space (refused; the space is cleared at the next slice's start) wherever the program is.
constexpr size_t kWholeCodeSpace = ~size_t{0};
inline size_t PickCodeRoom(ProgramChoices& c) {
  static const size_t kRoom[] = {
      kWholeCodeSpace, kWholeCodeSpace, kWholeCodeSpace, kWholeCodeSpace, 0, 200, 2000, 20000};
  return kRoom[c.Below(8)];
}

struct RunRecord {
  std::vector<ScriptContext> states;  // after every call
  std::vector<uint32_t> log;
  int error = -1;
  std::vector<uint8_t> program, stack;
  uint64_t native_entries = 0;  // times the run entered machine code
};

// The committed arena as it is now: programs write outside their blocks too (code below the
// stack, locals of a caller whose frame pointer a callee moved, wild stores), so runs to be
// compared start from the same bytes. Nothing else uses the arena while they run.
struct Surroundings {
  std::vector<uint8_t> bytes;  // from kArenaFirstAddress
};
inline Surroundings SurroundingsOf(const ScriptContext*) {
  Surroundings s;
  s.bytes.resize(arena_detail::g_top.load() - kArenaFirstAddress);
  if (!VmRead(kArenaFirstAddress, s.bytes.data(), static_cast<uint32_t>(s.bytes.size()))) s.bytes.clear();
  return s;
}

// Runs the program in ctx's blocks from a fresh start for at most max_slices slices, per_call at
// a time. A stop the program asks for (or `stopper`, another thread) is answered by going on,
// so the state a stop leaves is run on too.
inline void RunGenerated(ScriptContext* ctx, const std::vector<uint8_t>& image, RunMode mode, int per_call,
                         int max_slices, RunRecord* out, const Surroundings* around = nullptr, int translate_at = 1,
                         size_t code_room = kWholeCodeSpace) {
  SetThreadNativeCodeEnabled(mode == RunMode::kNative);
  const int32_t runs_before = ThreadRunsBeforeTranslation();
  SetThreadRunsBeforeTranslation(translate_at);
  SetThreadBlockCacheEnabled(mode != RunMode::kSingleSteps);
  SetTrapHandler(GenTrap, GenTrapTraits(), kGenTrapCount);
  // Each run starts with no code known in the stack, as a first run does: the code the run
  // before ran there is gone (the lines of its stack otherwise stay marked, and a stack run
  // over them would always take the careful way).
  if (BlockCache* cache = ThreadBlockCache()) {
    cache->Clear();
    if (mode == RunMode::kNative && code_room != kWholeCodeSpace && InitNativeBuffer(&cache->native)) {
      // (Nothing is decoded yet: the first slice need not clear the cache for the new traits.)
      cache->trap_generation = g_trap_generation.load();
      cache->native.used = std::max(cache->native.used, (cache->native.size - code_room) & ~size_t{15});
    }
  }
  ForgetCodeLines(ctx->stack, static_cast<uint32_t>(ctx->stack_size) + kStackPadBytes);
  if (around && !around->bytes.empty())
    VmWrite(kArenaFirstAddress, around->bytes.data(), static_cast<uint32_t>(around->bytes.size()));
  VmWrite(ctx->program, image.data(), static_cast<uint32_t>(image.size()));
  const std::vector<uint8_t> zeros(static_cast<size_t>(ctx->stack_size), 0);
  VmWrite(ctx->stack, zeros.data(), static_cast<uint32_t>(zeros.size()));
  NoteCodeWrittenFromHost();
  ctx->state = kScriptRunning;
  ctx->eq = ctx->lt = ctx->below = 0;
  std::memset(ctx->r, 0, sizeof ctx->r);
  ctx->r[7] = ctx->stack + static_cast<uint32_t>(ctx->stack_size);
  ctx->ip = ctx->program;
  const uint64_t entries_before = ThreadNativeEntries();
  g_gen_log.clear();
  g_gen_counter = 0x1234;
  g_stop_flag = 0;
  g_last_runtime_error = -1;
  *out = RunRecord{};
  for (int n = 0; n < max_slices; n += per_call) {
    if (per_call == 1) RunScriptSlice(ctx);
    else RunScriptSlices(ctx, per_call);
    out->states.push_back(*ctx);
    if (ctx->state != kScriptRunning) break;
    g_stop_flag = 0;  // asked for, not an error: go on
  }
  g_stop_flag = 0;
  out->native_entries = ThreadNativeEntries() - entries_before;
  out->error = g_last_runtime_error.load();
  out->log = g_gen_log;
  out->program.resize(static_cast<size_t>(ctx->program_size));
  VmRead(ctx->program, out->program.data(), static_cast<uint32_t>(out->program.size()));
  out->stack.resize(static_cast<size_t>(ctx->stack_size));
  VmRead(ctx->stack, out->stack.data(), static_cast<uint32_t>(out->stack.size()));
  SetThreadBlockCacheEnabled(true);
  SetThreadNativeCodeEnabled(true);
  SetThreadRunsBeforeTranslation(runs_before);
}

// Empty when a and b agree; else where they part first. only_end: the states after the last
// call only (runs whose calls stopped at different moments).
inline std::string FirstDifference(const RunRecord& a, const RunRecord& b, bool only_end = false) {
  char text[256];
  auto state = [&](const char* what, size_t i, const ScriptContext& x, const ScriptContext& y) {
    std::snprintf(text, sizeof text,
                  "%s %zu: ip %08x / %08x, state %d / %d, flags %d%d%d / %d%d%d, r0-r7 %08x %08x %08x %08x %08x "
                  "%08x %08x %08x / %08x %08x %08x %08x %08x %08x %08x %08x",
                  what, i, x.ip, y.ip, x.state, y.state, x.eq, x.lt, x.below, y.eq, y.lt, y.below, x.r[0], x.r[1],
                  x.r[2], x.r[3], x.r[4], x.r[5], x.r[6], x.r[7], y.r[0], y.r[1], y.r[2], y.r[3], y.r[4], y.r[5],
                  y.r[6], y.r[7]);
    return std::string(text);
  };
  if (!only_end) {
    for (size_t i = 0; i < a.states.size() && i < b.states.size(); i++)
      if (std::memcmp(&a.states[i], &b.states[i], sizeof(ScriptContext)) != 0)
        return state("after call", i, a.states[i], b.states[i]);
    if (a.states.size() != b.states.size())
      return "calls " + std::to_string(a.states.size()) + " / " + std::to_string(b.states.size());
  } else if (a.states.empty() || b.states.empty() ||
             std::memcmp(&a.states.back(), &b.states.back(), sizeof(ScriptContext)) != 0) {
    if (a.states.empty() || b.states.empty()) return "no calls";
    return state("at the end, calls", a.states.size(), a.states.back(), b.states.back());
  }
  if (a.error != b.error) return "error " + std::to_string(a.error) + " / " + std::to_string(b.error);
  for (size_t i = 0; i < a.log.size() && i < b.log.size(); i += 3)
    if (a.log[i] != b.log[i] || a.log[i + 1] != b.log[i + 1] || a.log[i + 2] != b.log[i + 2]) {
      std::snprintf(text, sizeof text, "builtin call %zu: #%u(%08x) = %08x / #%u(%08x) = %08x", i / 3, a.log[i],
                    a.log[i + 1], a.log[i + 2], b.log[i], b.log[i + 1], b.log[i + 2]);
      return text;
    }
  if (a.log.size() != b.log.size())
    return "builtin calls " + std::to_string(a.log.size() / 3) + " / " + std::to_string(b.log.size() / 3);
  const struct {
    const std::vector<uint8_t>&x, &y;
    const char* what;
  } blocks[] = {{a.program, b.program, "program"}, {a.stack, b.stack, "stack"}};
  for (const auto& m : blocks) {
    if (m.x == m.y) continue;
    for (size_t i = 0; i < m.x.size() && i < m.y.size(); i++)
      if (m.x[i] != m.y[i]) {
        std::snprintf(text, sizeof text, "%s byte %zx: %02x / %02x", m.what, i, m.x[i], m.y[i]);
        return text;
      }
  }
  return "";
}

// Another thread that, from its making to its end, asks every context to stop or (one time in
// `change_one_in`) says code changed, at random moments up to `most_spins` spins apart; it waits
// for each stop to be answered (the runner clears the flag and goes on) before the next.
class StopsFromAnotherThread {
 public:
  StopsFromAnotherThread(uint64_t seed, uint32_t most_spins, uint32_t change_one_in)
      : thread_([this, seed, most_spins, change_one_in] {
          ProgramChoices when(seed);
          started_ = true;
          while (!done_.load()) {
            for (uint32_t spin = when.Below(most_spins); spin > 0 && !done_.load(std::memory_order_relaxed); spin--) {
            }
            if (when.OneIn(change_one_in)) {
              NoteCodeWrittenFromHost();
              continue;
            }
            int zero = 0;
            g_stop_flag.compare_exchange_strong(zero, 1);
            while (g_stop_flag.load() && !done_.load()) std::this_thread::yield();
          }
        }) {
    while (!started_.load()) std::this_thread::yield();
  }
  ~StopsFromAnotherThread() {
    done_ = true;
    thread_.join();
  }
  StopsFromAnotherThread(const StopsFromAnotherThread&) = delete;
  StopsFromAnotherThread& operator=(const StopsFromAnotherThread&) = delete;

 private:
  std::atomic<bool> done_{false}, started_{false};
  std::thread thread_;  // last: it starts once the flags are made
};

// Runs the program in ctx every way; empty when all agree.
// *native_entries: the times the run with machine code entered it.
inline std::string CompareWays(ScriptContext* ctx, const std::vector<uint8_t>& image, const RunShape& shape,
                               int max_slices, const Surroundings* around, uint64_t* native_entries = nullptr) {
  RunRecord native, blocks, steps;
  RunGenerated(ctx, image, RunMode::kBlocks, shape.per_call, max_slices, &blocks, around);
  RunGenerated(ctx, image, RunMode::kNative, shape.per_call, max_slices, &native, around, shape.translate_at,
               shape.code_room);
  if (native_entries) *native_entries = native.native_entries;
  std::string diff = FirstDifference(native, blocks);
  if (!diff.empty())
    return "machine code (translated at run " + std::to_string(shape.translate_at) + ", " +
           (shape.code_room == kWholeCodeSpace ? std::string("whole code space")
                                               : std::to_string(shape.code_room) + " bytes of code space left") +
           ") / blocks, " + std::to_string(shape.per_call) + " per call: " + diff;
  RunGenerated(ctx, image, RunMode::kSingleSteps, shape.per_call, max_slices, &steps, around);
  diff = FirstDifference(blocks, steps);
  if (!diff.empty()) return "blocks / single steps, " + std::to_string(shape.per_call) + " per call: " + diff;
  if (native.native_entries == 0 && shape.translate_at > 1) {
    // Ended before any block reached its run of translation (most programs are short): compared
    // once more with every block machine code from its first run, so every program tests it.
    RunShape at_once = shape;
    at_once.translate_at = 1;
    return CompareWays(ctx, image, at_once, max_slices, around, native_entries);
  }
  return "";
}

// Makes a program from `choices` and runs it every way; empty when all agree. The ways start
// from the memory outside the context's blocks that the run before left; where they part, they
// run again, each from one copy of the whole arena, and only a difference that stays counts.
// *native_entries: the times the run with machine code entered it.
inline std::string CheckGeneratedProgram(ProgramChoices& choices, int max_slices, uint64_t* native_entries = nullptr) {
  RunShape shape = PickRunShape(choices);
  ScriptContext* ctx = NewScriptContext(static_cast<int>(kGenProgramBytes), shape.stack_size);
  if (!ctx) return "";
  const std::vector<uint8_t> image = ProgramGenerator(choices, ctx->program).Make();
  shape.translate_at = PickTranslateAt(choices);
  shape.code_room = PickCodeRoom(choices);
  std::string diff = CompareWays(ctx, image, shape, max_slices, nullptr, native_entries);
  if (!diff.empty()) {
    const Surroundings around = SurroundingsOf(ctx);
    diff = CompareWays(ctx, image, shape, max_slices, &around);
  }
  FreeScriptContext(ctx);
  SetTrapHandler(nullptr);
  return diff;
}

}  // namespace vmgen
