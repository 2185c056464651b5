// A small assembler over the shared opcode table, and a fixture that runs its programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/arena.h"
#include "script/vm/code_cache.h"
#include "script/vm/context.h"
#include "script/vm/opcodes.h"
#include "script/vm/vm_state.h"
#include "tests/support/machine_code_probe.h"
#include "tests/support/wait_until.h"

namespace vmtest {

// Operand relocations: a word relative to the data area or to the code start.
enum Rel : uint8_t { kAbs, kData, kCode };

struct Ins {
  uint8_t op;
  uint8_t s = 0;
  uint8_t d = 0;
  uint32_t word = 0;
  Rel rel = kAbs;
};

constexpr uint32_t kDataOffset = 0x800;  // data area inside the program block

class Asm {
 public:
  explicit Asm(VmAddr program) : program_(program) {}
  VmAddr Here() const { return program_ + static_cast<uint32_t>(bytes_.size()); }
  VmAddr Data(uint32_t off = 0) const { return program_ + kDataOffset + off; }
  // Emits one instruction; returns the offset of its word (for patching labels).
  size_t Emit(uint8_t op, int s = 0, int d = 0, uint32_t word = 0) {
    uint8_t buf[8];
    int n = EncodeVmInstruction(buf, op, s, d, word);
    if (n == 0) {  // invalid opcodes go in as a bare byte
      buf[0] = op;
      n = 1;
    }
    size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), buf, buf + n);
    return at + static_cast<size_t>(n) - 4;
  }
  size_t Emit(const Ins& i) {
    uint32_t w = i.word;
    if (i.rel == kData) w += program_ + kDataOffset;
    if (i.rel == kCode) w += program_;
    return Emit(i.op, i.s, i.d, w);
  }
  void R1(uint8_t op, int reg) { Emit(op, reg, reg); }
  void Byte(uint8_t b) { bytes_.push_back(b); }
  void Patch(size_t word_at, VmAddr target) { std::memcpy(&bytes_[word_at], &target, 4); }
  void Trap(uint16_t n) { Emit(kOpTrap, 0, 0, n); }
  // Copies the code into the program block: new code, whatever code lay there before.
  void Commit() const {
    ASSERT_LE(bytes_.size(), kDataOffset);
    ASSERT_TRUE(VmWrite(program_, bytes_.data(), static_cast<uint32_t>(bytes_.size())));
    NoteCodeWrittenFromHost();
    test_support::ForgetCodeChurn();
  }
  size_t size() const { return bytes_.size(); }

 private:
  VmAddr program_;
  std::vector<uint8_t> bytes_;
};

// A loop of `passes` passes whose first instruction (`movl r2, $imm`) is rewritten: each pass whose
// counter r4, after its increment, is below `rewrites` stores r4 into that immediate (at loop + 2),
// and r3 sums the values r2 took. Ends with trap 1; returns the loop's address.
inline VmAddr EmitRewritingLoop(Asm& a, uint32_t rewrites, uint32_t passes) {
  const VmAddr loop = a.Here();
  a.Emit(kOpMovImm, 0, 2, 0);  // rewritten
  a.Emit(kOpAdd, 2, 3);        // r3 += r2
  a.Emit(kOpAddImm, 4, 4, 1);
  a.Emit(kOpCmpImm, 4, 4, rewrites);
  const size_t over = a.Emit(kOpJge, 0, 0, 0);
  a.Emit(kOpStoreSymL, 4, 0, loop + 2);
  a.Patch(over, a.Here());
  a.Emit(kOpCmpImm, 4, 4, passes);
  a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
  a.Trap(1);
  return loop;
}

inline uint32_t F2U(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}
inline float U2F(uint32_t v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
inline uint32_t Load32(VmAddr a) {
  uint32_t v = 0;
  EXPECT_TRUE(VmLoad32(a, &v));
  return v;
}

// What a slice leaves of a context: runs that must agree compare it after every slice.
struct SliceState {
  uint32_t ip, r[8];
  uint8_t eq, lt, below;
  int state;
  bool operator==(const SliceState&) const = default;
};

inline SliceState StateOf(const ScriptContext* c) {
  SliceState s{c->ip, {}, c->eq, c->lt, c->below, c->state};
  for (int i = 0; i < 8; i++) s.r[i] = c->r[i];
  return s;
}

// A script's whole run, to compare with another way's run of the same script.
struct ScriptRun {
  // The state after every call of RunScriptSlices, its addresses in the program and the stack
  // made relative to them: the blocks lie elsewhere from run to run.
  std::vector<SliceState> slices;
  int error = -1;
  std::vector<uint8_t> program;  // code and globals at the end
  uint64_t entries = 0;          // into machine code
};

// Runs a context just loaded until it ends or stops, or max_calls calls of per_call slices have
// run, with the error box quiet; then frees it.
inline ScriptRun RecordScriptRun(ScriptContext* ctx, int max_calls, int per_call) {
  ScriptRun out;
  test_support::ForgetCodeChurn();
  const test_support::MachineCodeProbe probe;
  g_stop_flag = 0;
  g_last_runtime_error = -1;
  auto relative = [&](uint32_t& v) {
    if (v >= ctx->program && v < ctx->program + static_cast<uint32_t>(ctx->program_size))
      v = v - ctx->program + 0x10000000u;
    else if (v >= ctx->stack && v <= ctx->stack + static_cast<uint32_t>(ctx->stack_size))
      v = v - ctx->stack + 0x20000000u;
  };
  ::testing::internal::CaptureStderr();
  for (int n = 0; n < max_calls && ctx->state == kScriptRunning && !g_stop_flag; n++) {
    if (per_call == 1) RunScriptSlice(ctx);
    else RunScriptSlices(ctx, per_call);
    SliceState s = StateOf(ctx);
    for (uint32_t& v : s.r) relative(v);
    relative(s.ip);
    out.slices.push_back(s);
  }
  ::testing::internal::GetCapturedStderr();
  out.entries = probe.Entries();
  out.error = g_last_runtime_error.load();
  out.program.resize(static_cast<size_t>(ctx->program_size));
  VmRead(ctx->program, out.program.data(), static_cast<uint32_t>(ctx->program_size));
  FreeScriptContext(ctx);
  return out;
}

// The same state after every call, the same error and the same memory at the end.
inline void ExpectSameScriptRuns(const ScriptRun& got, const ScriptRun& want) {
  ASSERT_EQ(got.slices.size(), want.slices.size());
  for (size_t i = 0; i < want.slices.size(); i++) {
    if (!(got.slices[i] == want.slices[i])) {
      ADD_FAILURE() << "call " << i << ": ip " << std::hex << got.slices[i].ip << " / " << want.slices[i].ip;
      break;
    }
  }
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.program, want.program);
}

// Arena, a fresh context per test, a clean stop flag and a quiet error box.
class VmFixture : public ::testing::Test {
 protected:
  static constexpr int kProgramSize = 0x1000;
  static constexpr int kStackSize = 0x400;

  void SetUp() override {
    ASSERT_TRUE(ArenaInit());
    g_stop_flag = 0;
    g_last_runtime_error = -1;
    SetTrapHandler(nullptr);
    // Machine code is compared with the interpreter from the first run of every block on (the
    // runs before a block is translated have tests of their own).
    SetThreadRunsBeforeTranslation(1);
    ctx_ = NewScriptContext(kProgramSize, kStackSize);
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    FreeScriptContext(ctx_);
    SetTrapHandler(nullptr);
    SetThreadRunsBeforeTranslation(kRunsBeforeFirstTranslation);
    g_stop_flag = 0;
    g_last_runtime_error = -1;
  }
  // The context running again from ip with every register 0.
  void StartAt(VmAddr ip) {
    ctx_->state = kScriptRunning;
    std::memset(ctx_->r, 0, sizeof ctx_->r);
    ctx_->ip = ip;
  }
  VmAddr StackEnd() const { return ctx_->stack + static_cast<uint32_t>(ctx_->stack_size); }
  // Runs slices until the context leaves state 0, the engine stops or max_slices pass.
  int RunToEnd(int max_slices = 1000) {
    int n = 0;
    while (ctx_->state == kScriptRunning && !g_stop_flag && n < max_slices) {
      RunScriptSlice(ctx_);
      n++;
    }
    return n;
  }

  // Runs the context in one long call while another thread asks the engine to stop once `word`
  // (script memory the running code keeps current) reaches `at`; the stop flag is clear after.
  void RunUntilStopAskedAt(const uint32_t* word, uint32_t at) {
    std::thread asker([&] {
      test_support::WaitUntil([&] { return __atomic_load_n(word, __ATOMIC_RELAXED) >= at; });
      g_stop_flag = 1;
    });
    RunScriptSlices(ctx_, 1 << 30);
    asker.join();
    g_stop_flag = 0;
  }

  ScriptContext* ctx_ = nullptr;
};

// Tests of machine code: each must have entered it on the test's thread.
class MachineCodeFixture : public VmFixture {
 protected:
  void TearDown() override {
    EXPECT_GT(probe_.Entries(), 0u) << "machine code never ran: the test ran only decoded ops";
    VmFixture::TearDown();
  }
  test_support::MachineCodeProbe probe_;
};

}  // namespace vmtest
