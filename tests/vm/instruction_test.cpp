// Every instruction at least once, with the edge cases that matter: one table of cases, each run
// as a short program followed by a yielding trap; and the same table again with two nops in
// front, which makes each block long enough to be translated, so machine code runs every case.
#include <cmath>
#include <limits>

#include "tests/vm/vm_asm.h"

namespace vmtest {
namespace {

// Checks the VM by table. MakeCases builds Case rows that hold the starting registers, flags and
// memory, the code and the expected end state; Check writes a row's code at the program start,
// runs one slice and compares. Values that depend on where the context lies are written as offsets
// tagged with a Where, and Resolve turns them into addresses at run time. Both suites share Check;
// the machine-code one sets lead_ first, and Check and Resolve then shift code offsets by that
// amount. Two tests stand outside the table: one runs each opcode byte past the valid range, the
// other round-trips the encoder and decoder.
enum Where : uint8_t { kAbsW, kDataW, kStackEndW, kCodeW };

// One register or one memory word, as input or as expectation. For a register, where says what
// value is an offset from. For memory, where only picks the address and value is stored or
// compared as it stands, so {-4, 77, kStackEndW} in a memory list means the plain number 77 in the
// last word of the stack.
struct Val {
  int reg_or_off;  // register number, or byte offset for memory
  uint32_t value;
  Where where = kAbsW;  // what value is relative to (for memory: also where the offset points)
};

// Differs from 0 on purpose: 0 means all three flags clear, and is set or checked as such, while
// kNoFlags leaves the starting flags as they are, or skips the check at the end.
constexpr int kNoFlags = -1;
// Bits that combine into one mask; since they fill 1, 2 and 4, counting from 0 to 7 in MakeCases
// visits every combination.
constexpr int EQ = 1, LT = 2, BL = 4;

// Rows are filled by position, so the order of the fields matters. The last two have defaults: a
// row that expects a normal yield leaves both out, one that expects an abort adds the error code,
// and one that expects the script to end writes -1 and then kScriptEnded.
struct Case {
  // Not owned. It must outlive every copy of the row, which string literals do and which the
  // static list in MakeCases ensures for generated names.
  const char* name;
  std::vector<Val> regs_in;
  int flags_in;
  std::vector<Val> mem_in;  // 32-bit words at data offsets
  std::vector<Ins> code;
  // Only the registers listed here are compared; a change to any other register goes unnoticed.
  std::vector<Val> regs_out;
  int flags_out;             // kNoFlags: not checked
  std::vector<Val> mem_out;  // 32-bit words; where = kDataW or kStackEndW
  // -1 means no error is expected; 0 or more is the expected error code, and Check then demands
  // kScriptAborted and ignores state.
  int error = -1;
  int state = kScriptRunning;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failing row would show up as a dump of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Builds one instruction for the assembler. Registers are not range-checked, which lets the
// bad-operand rows pass 8 and 15. With the default kAbs the word is used as it stands, so a row
// can aim a jump at the bad address 0x40; kData and kCode mark it as an offset.
Ins I(uint8_t op, int s = 0, int d = 0, uint32_t w = 0, Rel rel = kAbs) {
  return Ins{op, static_cast<uint8_t>(s), static_cast<uint8_t>(d), w, rel};
}
// Puts the same register in both operand fields, so a one-register instruction finds it whichever
// field it reads, and a two-operand one such as kOpNeg works in place.
Ins R(uint8_t op, int reg) { return I(op, reg, reg); }
Ins Sym(uint8_t op, int s, int d, uint32_t off) { return I(op, s, d, off, kData); }

// Bit pattern of the lowest signed 32-bit integer. Its negation does not fit in 32 bits, so the
// neg and div rows expect it back unchanged; ftoi also yields it for NaN and for values out of
// range.
constexpr uint32_t kMin = 0x80000000u;
const uint32_t kNaN = 0x7FC00000u;

// Each test gets one row through GetParam. The helpers are protected members so that the
// machine-code suite can reuse them with a different lead_.
class InstructionTest : public VmFixture, public ::testing::WithParamInterface<Case> {
 protected:
  // Turns a table value into what the register should really hold. The sums are unsigned and wrap,
  // which is how negative offsets work: -4 is stored as 0xFFFFFFFC, and added to StackEnd() it
  // gives the address four bytes below the end.
  uint32_t Resolve(uint32_t v, Where w) {
    switch (w) {
      case kDataW: return ctx_->program + kDataOffset + v;
      case kStackEndW: return StackEnd() + v;
      // Includes lead_ because the nops push the case's code along: offset 8 in the call_reg row
      // becomes program + 10 when two nops lead it.
      case kCodeW: return ctx_->program + lead_ + v;
      default: return v;
    }
  }
  // Only kStackEndW selects the stack; any other tag, including the default kAbsW, counts from the
  // data area. That is why most rows write {0, 10} for the word at data+0 with no tag.
  VmAddr MemAddr(const Val& m) {
    return m.where == kStackEndW ? StackEnd() + static_cast<uint32_t>(m.reg_or_off)
                                 : ctx_->program + kDataOffset + static_cast<uint32_t>(m.reg_or_off);
  }
  void Check(const Case& c);
  uint32_t lead_ = 0;  // bytes of nops before the case's code (its code offsets move with it)
};

// The same cases in machine code: a block of one instruction and a trap is not worth translating,
// so two nops lead each case (they touch neither registers nor flags).
class InstructionInMachineCodeTest : public InstructionTest {
 protected:
  // Runs after every row, including those that expect an abort. Decoded ops give the same results
  // as machine code, so without this check the suite would still pass if blocks stopped being
  // translated.
  void TearDown() override {
    EXPECT_GT(probe_.Entries(), 0u) << "machine code never ran: the case ran only decoded ops";
    InstructionTest::TearDown();
  }
  test_support::MachineCodeProbe probe_;
};

TEST_P(InstructionTest, Runs) { Check(GetParam()); }

TEST_P(InstructionInMachineCodeTest, Runs) {
  // Must be set before Check, which uses it both to emit the nops and to move the code offsets.
  lead_ = 2;
  Check(GetParam());
}

// Runs one row from set-up to comparison. Failures in the set-up use ASSERT and leave at once,
// since nothing after them would mean anything; the comparisons use EXPECT, so one run reports
// every mismatch of the row.
void InstructionTest::Check(const Case& c) {
  Asm a(ctx_->program);
  for (uint32_t i = 0; i < lead_; i++) a.Emit(kOpNop);
  // lead_ serves as a count of nops and as a distance in bytes, which is only right while a nop is
  // one byte long.
  ASSERT_EQ(a.size(), lead_);
  for (Ins i : c.code) {
    // Moves a jump target inside the program along with the code: 11 becomes 13 behind two nops.
    // The loop variable is a copy, so the row itself stays unchanged.
    if (i.rel == kCode) i.word += lead_;
    a.Emit(i);
  }
  // Stops the slice after the case's code. It is also the landing place of the jumps, calls and
  // returns in the table, whose targets are the total length of the code before it.
  a.Trap(0);
  a.Commit();
  // Taken after the trap was emitted, so it is the address just past it, where ip must stand once
  // the trap has yielded.
  const VmAddr end_ip = a.Here();

  // Registers that a row does not mention keep the values of the fresh context. push_reg relies on
  // this: it never sets r7, yet expects it at StackEnd() - 4 after one push.
  for (const Val& v : c.regs_in) ctx_->r[v.reg_or_off] = Resolve(v.value, v.where);
  if (c.flags_in != kNoFlags) {
    // The flags are written directly, so rows can start from mixes that no comparison yields, such
    // as EQ together with LT.
    ctx_->eq = (c.flags_in & EQ) != 0;
    ctx_->lt = (c.flags_in & LT) != 0;
    ctx_->below = (c.flags_in & BL) != 0;
  }
  for (const Val& m : c.mem_in) ASSERT_TRUE(VmStore32(MemAddr(m), m.value));

  RunScriptSlice(ctx_);

  // An abort must show in three places: the context's state, the global error code and the global
  // stop flag.
  if (c.error >= 0) {
    EXPECT_EQ(ctx_->state, kScriptAborted);
    EXPECT_EQ(g_last_runtime_error.load(), c.error);
    EXPECT_EQ(g_stop_flag.load(), 1);
  } else {
    EXPECT_EQ(g_last_runtime_error.load(), -1);
    EXPECT_EQ(ctx_->state, c.state);
    // A script that ended through ret or leave stops before the trap, so its ip is not compared.
    if (c.state == kScriptRunning) {
      EXPECT_EQ(ctx_->ip, end_ip) << "the program did not reach its final trap";
    }
  }
  // Also runs after an abort, so rows pin what a failed instruction leaves behind. In
  // pop_last_word, r7 has already moved up to StackEnd() but r3 is still 0 and not the pushed 5;
  // in div_by_zero, r0 keeps its 42.
  for (const Val& v : c.regs_out) EXPECT_EQ(ctx_->r[v.reg_or_off], Resolve(v.value, v.where)) << "r" << v.reg_or_off;
  // All three flags are compared, so a row that expects only LT also proves that EQ and B ended
  // clear.
  if (c.flags_out != kNoFlags) {
    EXPECT_EQ(ctx_->eq, (c.flags_out & EQ) != 0) << "EQ";
    EXPECT_EQ(ctx_->lt, (c.flags_out & LT) != 0) << "LT";
    EXPECT_EQ(ctx_->below, (c.flags_out & BL) != 0) << "B";
  }
  // Passing kAbsW keeps the expected word a plain number; the tag has already done its work in
  // MemAddr.
  for (const Val& m : c.mem_out)
    EXPECT_EQ(Load32(MemAddr(m)), Resolve(m.value, kAbsW)) << "memory at +" << m.reg_or_off;
}

// A conditional jump over "movl r2, $1": r2 ends 0 when the jump is taken.
Case JumpCase(const char* name, uint8_t op, int flags, bool taken) {
  // The jump takes bytes 0 to 4 and the movl bytes 5 to 10, so target 11 is the trap. Starting r2
  // at 0 lets the result tell the two paths apart. The same flags are given as input and as
  // expectation, because a jump must not change them.
  return Case{name,  {{2, 0}}, flags, {}, {I(op, 0, 0, 11, kCode), I(kOpMovImm, 0, 2, 1)}, {{2, taken ? 0u : 1u}},
              flags, {}};
}
// The same after fsub with the given operands.
Case FsubJumpCase(const char* name, float a, float b, uint8_t op, bool taken) {
  // The fsub takes two bytes, the jump five and the movl six, which puts the trap at 13. The flags
  // come from comparing a in r0 with b in r1, so none are set or checked here.
  return Case{name,
              {{0, F2U(a)}, {1, F2U(b)}, {2, 0}},
              kNoFlags,
              {},
              {I(kOpFsub, 1, 0), I(op, 0, 0, 13, kCode), I(kOpMovImm, 0, 2, 1)},
              {{2, taken ? 0u : 1u}},
              kNoFlags,
              {}};
}

// Conventions behind the rows: two-operand instructions compute d = d op s, r6 is the base of the
// _loc forms and r7 is the stack pointer, which grows down. Code offsets follow from instruction
// lengths: one byte for the opcode, one more if it has registers, four more if it has a word. So
// in the ret row, push (5), ret (1) and movl (6) put the trap at 12. A row whose code changes
// length needs its targets recomputed.
std::vector<Case> MakeCases() {
  // The enter rows pin the frame layout. With r7 at -8 from the stack end, enter 16 saves r6 at
  // -12, points r6 there, puts r1 at -32 and lowers r7 by 24 + 16 to -48. leave 8 undoes 32 bytes;
  // started at -32 it would reach the stack end, so it ends the script and leaves r7 and r1 alone.
  // In the compare rows LT is signed and B unsigned: 1 against 0xFFFFFFFF sets only B, since 1 is
  // greater than -1 but below 4294967295.
  std::vector<Case> v = {
      {"nop", {{0, 5}}, EQ | LT, {}, {I(kOpNop)}, {{0, 5}}, EQ | LT, {}},
      {"xchg", {{1, 1}, {2, 2}}, kNoFlags, {}, {I(kOpXchg, 2, 1)}, {{1, 2}, {2, 1}}, kNoFlags, {}},
      {"movl_rr", {{4, 7}}, kNoFlags, {}, {I(kOpMovRR, 4, 3)}, {{3, 7}}, kNoFlags, {}},
      {"movl_imm", {}, kNoFlags, {}, {I(kOpMovImm, 0, 0, 0xDEADBEEF)}, {{0, 0xDEADBEEF}}, kNoFlags, {}},
      {"movl_label", {}, kNoFlags, {}, {I(kOpMovLabel, 5, 5, 0x40, kData)}, {{5, 0x40, kDataW}}, kNoFlags, {}},
      // Memory bytes FF F0 81 80 at data+0.
      {"movbl_sym", {}, kNoFlags, {{0, 0x8081F0FF}}, {Sym(kOpLoadSymB, 0, 0, 0)}, {{0, 0xFF}}, kNoFlags, {}},
      {"movsbl_sym", {}, kNoFlags, {{0, 0x8081F0FF}}, {Sym(kOpLoadSymSB, 0, 0, 0)}, {{0, 0xFFFFFFFF}}, kNoFlags, {}},
      {"movwl_sym", {}, kNoFlags, {{0, 0x8081F0FF}}, {Sym(kOpLoadSymW, 0, 0, 0)}, {{0, 0xF0FF}}, kNoFlags, {}},
      {"movswl_sym", {}, kNoFlags, {{0, 0x8081F0FF}}, {Sym(kOpLoadSymSW, 0, 0, 0)}, {{0, 0xFFFFF0FF}}, kNoFlags, {}},
      {"movl_sym_misaligned",
       {},
       kNoFlags,
       {{0, 0x8081F0FF}, {4, 0x11}},
       {Sym(kOpLoadSymL, 0, 0, 1)},
       {{0, 0x118081F0}},
       kNoFlags,
       {}},
      {"lea",
       {{6, 0x100, kDataW}},
       kNoFlags,
       {},
       {I(kOpLea, 0, 1, static_cast<uint32_t>(-8))},
       {{1, 0xF8, kDataW}},
       kNoFlags,
       {}},
      {"movbl_loc",
       {{6, 0x10, kDataW}},
       kNoFlags,
       {{0, 0x8081F0FF}},
       {I(kOpLoadLocB, 0, 0, static_cast<uint32_t>(-0x10))},
       {{0, 0xFF}},
       kNoFlags,
       {}},
      {"movsbl_loc",
       {{6, 0x10, kDataW}},
       kNoFlags,
       {{0, 0x8081F0FF}},
       {I(kOpLoadLocSB, 0, 0, static_cast<uint32_t>(-0x10))},
       {{0, 0xFFFFFFFF}},
       kNoFlags,
       {}},
      {"movwl_loc",
       {{6, 0x10, kDataW}},
       kNoFlags,
       {{0, 0x8081F0FF}},
       {I(kOpLoadLocW, 0, 0, static_cast<uint32_t>(-0xE))},
       {{0, 0x8081}},
       kNoFlags,
       {}},
      {"movswl_loc",
       {{6, 0x10, kDataW}},
       kNoFlags,
       {{0, 0x8081F0FF}},
       {I(kOpLoadLocSW, 0, 0, static_cast<uint32_t>(-0xE))},
       {{0, 0xFFFF8081}},
       kNoFlags,
       {}},
      {"movl_loc",
       {{6, 0x10, kDataW}},
       kNoFlags,
       {{0, 0x8081F0FF}},
       {I(kOpLoadLocL, 0, 0, static_cast<uint32_t>(-0x10))},
       {{0, 0x8081F0FF}},
       kNoFlags,
       {}},
      {"movbl_ind", {{1, 0, kDataW}}, kNoFlags, {{0, 0x8081F0FF}}, {I(kOpLoadIndB, 1, 0)}, {{0, 0xFF}}, kNoFlags, {}},
      {"movsbl_ind",
       {{1, 3, kDataW}},
       kNoFlags,
       {{0, 0x8081F0FF}},
       {I(kOpLoadIndSB, 1, 0)},
       {{0, 0xFFFFFF80}},
       kNoFlags,
       {}},
      {"movwl_ind", {{1, 1, kDataW}}, kNoFlags, {{0, 0x8081F0FF}}, {I(kOpLoadIndW, 1, 0)}, {{0, 0x81F0}}, kNoFlags, {}},
      {"movswl_ind",
       {{1, 1, kDataW}},
       kNoFlags,
       {{0, 0x8081F0FF}},
       {I(kOpLoadIndSW, 1, 0)},
       {{0, 0xFFFF81F0}},
       kNoFlags,
       {}},
      {"movl_ind",
       {{1, 0, kDataW}},
       kNoFlags,
       {{0, 0x8081F0FF}},
       {I(kOpLoadIndL, 1, 1)},
       {{1, 0x8081F0FF}},
       kNoFlags,
       {}},
      {"movb_sym",
       {{1, 0x12345678}},
       kNoFlags,
       {{0, 0xAAAAAAAA}},
       {Sym(kOpStoreSymB, 1, 0, 0)},
       {},
       kNoFlags,
       {{0, 0xAAAAAA78}}},
      {"movw_sym",
       {{1, 0x12345678}},
       kNoFlags,
       {{0, 0xAAAAAAAA}},
       {Sym(kOpStoreSymW, 1, 0, 0)},
       {},
       kNoFlags,
       {{0, 0xAAAA5678}}},
      {"movl_sym_store_misaligned",
       {{1, 0x12345678}},
       kNoFlags,
       {{0, 0xAAAAAAAA}, {4, 0xBBBBBBBB}},
       {Sym(kOpStoreSymL, 1, 0, 2)},
       {},
       kNoFlags,
       {{0, 0x5678AAAA}, {4, 0xBBBB1234}}},
      {"movb_loc",
       {{1, 0x12345678}, {6, 8, kDataW}},
       kNoFlags,
       {{0, 0xAAAAAAAA}},
       {I(kOpStoreLocB, 1, 0, static_cast<uint32_t>(-8))},
       {},
       kNoFlags,
       {{0, 0xAAAAAA78}}},
      {"movw_loc",
       {{1, 0x12345678}, {6, 8, kDataW}},
       kNoFlags,
       {{0, 0xAAAAAAAA}},
       {I(kOpStoreLocW, 1, 0, static_cast<uint32_t>(-8))},
       {},
       kNoFlags,
       {{0, 0xAAAA5678}}},
      {"movl_loc_store",
       {{1, 0x12345678}, {6, 8, kDataW}},
       kNoFlags,
       {{0, 0xAAAAAAAA}},
       {I(kOpStoreLocL, 1, 0, static_cast<uint32_t>(-8))},
       {},
       kNoFlags,
       {{0, 0x12345678}}},
      {"movb_ind",
       {{1, 0x12345678}, {2, 0, kDataW}},
       kNoFlags,
       {{0, 0xAAAAAAAA}},
       {I(kOpStoreIndB, 1, 2)},
       {},
       kNoFlags,
       {{0, 0xAAAAAA78}}},
      {"movw_ind",
       {{1, 0x12345678}, {2, 0, kDataW}},
       kNoFlags,
       {{0, 0xAAAAAAAA}},
       {I(kOpStoreIndW, 1, 2)},
       {},
       kNoFlags,
       {{0, 0xAAAA5678}}},
      {"movl_ind_store",
       {{1, 0x12345678}, {2, 0, kDataW}},
       kNoFlags,
       {{0, 0xAAAAAAAA}},
       {I(kOpStoreIndL, 1, 2)},
       {},
       kNoFlags,
       {{0, 0x12345678}}},

      // Stack.
      {"push_reg",
       {{1, 77}},
       kNoFlags,
       {},
       {R(kOpPush, 1)},
       {{7, static_cast<uint32_t>(-4), kStackEndW}},
       kNoFlags,
       {{-4, 77, kStackEndW}}},
      {"push_imm_pop",
       {{7, static_cast<uint32_t>(-8), kStackEndW}},
       kNoFlags,
       {},
       {I(kOpPushImm, 0, 0, 5), R(kOpPop, 3)},
       {{3, 5}, {7, static_cast<uint32_t>(-8), kStackEndW}},
       kNoFlags,
       {}},
      {"pop_at_stack_end",
       {{7, static_cast<uint32_t>(-4), kStackEndW}},
       kNoFlags,
       {},
       {R(kOpPop, 3)},
       {{3, 0}, {7, 0, kStackEndW}},
       kNoFlags,
       {},
       kErrStackOverrun},
      {"push_below_base",
       {{7, 0, kAbsW}},
       kNoFlags,
       {},
       {I(kOpPushImm, 0, 0, 5)},
       {{7, static_cast<uint32_t>(-4)}},
       kNoFlags,
       {},
       kErrStackOverrun},
      // enter 8 / leave 8 with an argument and a return address above the frame.
      {"enter_leave",
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, static_cast<uint32_t>(-16), kStackEndW}},
       kNoFlags,
       {},
       {I(kOpEnter, 0, 0, 8), I(kOpMovImm, 0, 1, 99), I(kOpMovImm, 0, 6, 98), I(kOpLeave, 0, 0, 8)},
       {{1, 1}, {5, 5}, {6, 6}, {7, static_cast<uint32_t>(-16), kStackEndW}},
       kNoFlags,
       {{-40, 1, kStackEndW}, {-20, 6, kStackEndW}}},
      {"enter_frame_pointer",
       {{1, 11}, {6, 66}, {7, static_cast<uint32_t>(-8), kStackEndW}},
       kNoFlags,
       {},
       {I(kOpEnter, 0, 0, 16)},
       {{6, static_cast<uint32_t>(-12), kStackEndW}, {7, static_cast<uint32_t>(-48), kStackEndW}},
       kNoFlags,
       {{-32, 11, kStackEndW}, {-12, 66, kStackEndW}}},
      {"leave_at_stack_top_ends",
       {{7, static_cast<uint32_t>(-32), kStackEndW}, {1, 5}},
       kNoFlags,
       {},
       {I(kOpLeave, 0, 0, 8)},
       {{7, static_cast<uint32_t>(-32), kStackEndW}, {1, 5}},
       kNoFlags,
       {},
       -1,
       kScriptEnded},
      {"call_label",
       {{2, 0}},
       kNoFlags,
       {},
       {I(kOpCall, 0, 0, 11, kCode), I(kOpMovImm, 0, 2, 1)},
       {{2, 0}, {7, static_cast<uint32_t>(-4), kStackEndW}},
       kNoFlags,
       {}},
      {"call_reg",
       {{1, 8, kCodeW}, {2, 0}},
       kNoFlags,
       {},
       {R(kOpCallReg, 1), I(kOpMovImm, 0, 2, 1)},
       {{2, 0}, {7, static_cast<uint32_t>(-4), kStackEndW}},
       kNoFlags,
       {}},
      {"call_reg_zero", {{1, 0}}, kNoFlags, {}, {R(kOpCallReg, 1)}, {{7, 0, kStackEndW}}, kNoFlags, {}, kErrCallNull},
      {"ret",
       {{2, 0}, {7, static_cast<uint32_t>(-4), kStackEndW}},
       kNoFlags,
       {},
       {I(kOpPushImm, 0, 0, 12, kCode), I(kOpRet), I(kOpMovImm, 0, 2, 1)},
       {{2, 0}, {7, static_cast<uint32_t>(-4), kStackEndW}},
       kNoFlags,
       {}},
      {"ret_minus_one_ends",
       {{7, static_cast<uint32_t>(-4), kStackEndW}},
       kNoFlags,
       {},
       {I(kOpPushImm, 0, 0, 0xFFFFFFFF), I(kOpRet), I(kOpMovImm, 0, 2, 1)},
       {{2, 0}, {7, static_cast<uint32_t>(-4), kStackEndW}},
       kNoFlags,
       {},
       -1,
       kScriptEnded},
      // The very end of the stack counts as outside: popping the last word fails.
      {"pop_last_word",
       {},
       kNoFlags,
       {},
       {I(kOpPushImm, 0, 0, 5), R(kOpPop, 3)},
       {{3, 0}, {7, 0, kStackEndW}},
       kNoFlags,
       {},
       kErrStackOverrun},
      {"ret_at_stack_end",
       {{7, static_cast<uint32_t>(-4), kStackEndW}},
       kNoFlags,
       {},
       {I(kOpRet)},
       {},
       kNoFlags,
       {},
       kErrStackOverrun},

      // Read-modify-write.
      {"preop", {{1, 0, kDataW}}, kNoFlags, {{0, 10}}, {I(kOpPreop, 1, 0, 5)}, {{0, 15}}, kNoFlags, {{0, 15}}},
      {"preop_wraps",
       {{1, 0, kDataW}},
       kNoFlags,
       {{0, 0xFFFFFFFF}},
       {I(kOpPreop, 1, 0, 2)},
       {{0, 1}},
       kNoFlags,
       {{0, 1}}},
      {"postop",
       {{1, 0, kDataW}},
       kNoFlags,
       {{0, 10}},
       {I(kOpPostop, 1, 0, static_cast<uint32_t>(-1))},
       {{0, 10}},
       kNoFlags,
       {{0, 9}}},
      {"preinc_b_wraps",
       {{1, 0, kDataW}},
       kNoFlags,
       {{0, 0xAAAAAAFF}},
       {I(kOpPreincB, 1, 0)},
       {{0, 0}},
       kNoFlags,
       {{0, 0xAAAAAA00}}},
      {"postinc_b",
       {{1, 0, kDataW}},
       kNoFlags,
       {{0, 0x7F}},
       {I(kOpPostincB, 1, 0)},
       {{0, 0x7F}},
       kNoFlags,
       {{0, 0x80}}},
      {"predec_b_of_zero",
       {{1, 0, kDataW}},
       kNoFlags,
       {{0, 0xAAAAAA00}},
       {I(kOpPredecB, 1, 0)},
       {{0, 255}},
       kNoFlags,
       {{0, 0xAAAAAAFF}}},
      {"postdec_b", {{1, 0, kDataW}}, kNoFlags, {{0, 0}}, {I(kOpPostdecB, 1, 0)}, {{0, 0}}, kNoFlags, {{0, 0xFF}}},
      {"preinc_w",
       {{1, 0, kDataW}},
       kNoFlags,
       {{0, 0xAAAAFFFF}},
       {I(kOpPreincW, 1, 0)},
       {{0, 0}},
       kNoFlags,
       {{0, 0xAAAA0000}}},
      {"postinc_w",
       {{1, 0, kDataW}},
       kNoFlags,
       {{0, 0x1234}},
       {I(kOpPostincW, 1, 0)},
       {{0, 0x1234}},
       kNoFlags,
       {{0, 0x1235}}},
      {"predec_w_of_zero",
       {{1, 0, kDataW}},
       kNoFlags,
       {{0, 0}},
       {I(kOpPredecW, 1, 0)},
       {{0, 0xFFFF}},
       kNoFlags,
       {{0, 0xFFFF}}},
      {"postdec_w",
       {{1, 0, kDataW}},
       kNoFlags,
       {{0, 0x8000}},
       {I(kOpPostdecW, 1, 0)},
       {{0, 0x8000}},
       kNoFlags,
       {{0, 0x7FFF}}},

      // Tests against zero leave LT and B alone.
      {"zerob_sym", {}, LT | BL, {{0, 0xFFFFFF00}}, {I(kOpZeroSymB, 0, 0, 0, kData)}, {}, EQ | LT | BL, {}},
      {"zerow_sym", {}, EQ, {{0, 0xFFFF0100}}, {I(kOpZeroSymW, 0, 0, 0, kData)}, {}, 0, {}},
      {"zerol_sym", {}, LT, {{0, 0}}, {I(kOpZeroSymL, 0, 0, 0, kData)}, {}, EQ | LT, {}},
      {"zerob_loc",
       {{6, 4, kDataW}},
       0,
       {{0, 0x00FFFFFF}},
       {I(kOpZeroLocB, 0, 0, static_cast<uint32_t>(-1))},
       {},
       EQ,
       {}},
      {"zerow_loc",
       {{6, 4, kDataW}},
       0,
       {{0, 0x0000FFFF}},
       {I(kOpZeroLocW, 0, 0, static_cast<uint32_t>(-2))},
       {},
       EQ,
       {}},
      {"zerol_loc", {{6, 4, kDataW}}, EQ | BL, {{0, 1}}, {I(kOpZeroLocL, 0, 0, static_cast<uint32_t>(-4))}, {}, BL, {}},
      // After zerol, jg still sees the LT of an earlier comparison.
      {"zerol_then_jg",
       {{2, 0}},
       LT,
       {{0, 5}},
       {I(kOpZeroSymL, 0, 0, 0, kData), I(kOpJg, 0, 0, 16, kCode), I(kOpMovImm, 0, 2, 1)},
       {{2, 1}},
       LT,
       {}},

      // Comparisons and arithmetic.
      {"cmp", {{0, 1}, {1, 0xFFFFFFFF}}, kNoFlags, {}, {I(kOpCmp, 1, 0)}, {{0, 1}}, BL, {}},
      {"cmp_equal", {{0, 9}, {1, 9}}, LT | BL, {}, {I(kOpCmp, 1, 0)}, {}, EQ, {}},
      {"cmp_imm",
       {{3, static_cast<uint32_t>(-5)}},
       kNoFlags,
       {},
       {I(kOpCmpImm, 3, 3, 0)},
       {{3, static_cast<uint32_t>(-5)}},
       LT,
       {}},
      {"set_of_zero", {{1, 0}, {0, 7}}, kNoFlags, {}, {I(kOpSet, 1, 0)}, {{0, 1}}, kNoFlags, {}},
      {"set_of_nonzero", {{1, 5}, {0, 7}}, kNoFlags, {}, {I(kOpSet, 1, 0)}, {{0, 0}}, kNoFlags, {}},
      {"add_wraps", {{0, 0xFFFFFFFF}, {1, 2}}, kNoFlags, {}, {I(kOpAdd, 1, 0)}, {{0, 1}}, kNoFlags, {}},
      {"add_imm_stack",
       {{7, static_cast<uint32_t>(-8), kStackEndW}},
       kNoFlags,
       {},
       {I(kOpAddImm, 7, 7, 8)},
       {{7, 0, kStackEndW}},
       kNoFlags,
       {}},
      {"sub_sets_flags", {{0, 0xFFFFFFFF}, {1, 1}}, kNoFlags, {}, {I(kOpSub, 1, 0)}, {{0, 0xFFFFFFFE}}, LT, {}},
      {"sub_wraps", {{0, kMin}, {1, 1}}, kNoFlags, {}, {I(kOpSub, 1, 0)}, {{0, 0x7FFFFFFF}}, LT, {}},
      {"sub_imm", {{2, 3}}, kNoFlags, {}, {I(kOpSubImm, 2, 2, 5)}, {{2, static_cast<uint32_t>(-2)}}, LT | BL, {}},
      {"mul_low_bits", {{0, 0x10000}, {1, 0x10001}}, kNoFlags, {}, {I(kOpMul, 1, 0)}, {{0, 0x10000}}, kNoFlags, {}},
      {"mul_signed",
       {{0, static_cast<uint32_t>(-3)}, {1, 7}},
       kNoFlags,
       {},
       {I(kOpMul, 1, 0)},
       {{0, static_cast<uint32_t>(-21)}},
       kNoFlags,
       {}},
      {"div_truncates",
       {{0, static_cast<uint32_t>(-7)}, {1, 2}},
       kNoFlags,
       {},
       {I(kOpDiv, 1, 0)},
       {{0, static_cast<uint32_t>(-3)}},
       kNoFlags,
       {}},
      {"div_min_by_minus_one",
       {{0, kMin}, {1, 0xFFFFFFFF}},
       kNoFlags,
       {},
       {I(kOpDiv, 1, 0)},
       {{0, kMin}},
       kNoFlags,
       {}},
      {"div_by_zero", {{0, 42}, {1, 0}}, kNoFlags, {}, {I(kOpDiv, 1, 0)}, {{0, 42}}, kNoFlags, {}, kErrDivideByZero},
      {"mod_sign_of_dividend",
       {{0, static_cast<uint32_t>(-7)}, {1, 2}},
       kNoFlags,
       {},
       {I(kOpMod, 1, 0)},
       {{0, static_cast<uint32_t>(-1)}},
       kNoFlags,
       {}},
      {"mod_min_by_minus_one", {{0, kMin}, {1, 0xFFFFFFFF}}, kNoFlags, {}, {I(kOpMod, 1, 0)}, {{0, 0}}, kNoFlags, {}},
      {"mod_by_zero", {{0, 42}, {1, 0}}, kNoFlags, {}, {I(kOpMod, 1, 0)}, {{0, 42}}, kNoFlags, {}, kErrDivideByZero},
      {"shl_by_33", {{0, 3}, {1, 33}}, kNoFlags, {}, {I(kOpShl, 1, 0)}, {{0, 6}}, kNoFlags, {}},
      {"shl_by_32", {{0, 3}, {1, 32}}, kNoFlags, {}, {I(kOpShl, 1, 0)}, {{0, 3}}, kNoFlags, {}},
      {"shr", {{0, kMin}, {1, 31}}, kNoFlags, {}, {I(kOpShr, 1, 0)}, {{0, 1}}, kNoFlags, {}},
      {"sar", {{0, kMin}, {1, 63}}, kNoFlags, {}, {I(kOpSar, 1, 0)}, {{0, 0xFFFFFFFF}}, kNoFlags, {}},
      {"neg", {{1, 5}}, kNoFlags, {}, {I(kOpNeg, 1, 0)}, {{0, static_cast<uint32_t>(-5)}, {1, 5}}, kNoFlags, {}},
      {"neg_min_in_place", {{2, kMin}}, kNoFlags, {}, {R(kOpNeg, 2)}, {{2, kMin}}, kNoFlags, {}},
      {"not", {{2, 0x0F0F0F0F}}, kNoFlags, {}, {R(kOpNot, 2)}, {{2, 0xF0F0F0F0}}, kNoFlags, {}},
      {"and", {{0, 0xFF00FF00}, {1, 0x0FF00FF0}}, kNoFlags, {}, {I(kOpAnd, 1, 0)}, {{0, 0x0F000F00}}, kNoFlags, {}},
      {"or", {{0, 0xFF00FF00}, {1, 0x0FF00FF0}}, kNoFlags, {}, {I(kOpOr, 1, 0)}, {{0, 0xFFF0FFF0}}, kNoFlags, {}},
      {"xor", {{0, 0xFF00FF00}, {1, 0x0FF00FF0}}, kNoFlags, {}, {I(kOpXor, 1, 0)}, {{0, 0xF0F0F0F0}}, kNoFlags, {}},
      {"jmp", {{2, 0}}, kNoFlags, {}, {I(kOpJmp, 0, 0, 11, kCode), I(kOpMovImm, 0, 2, 1)}, {{2, 0}}, kNoFlags, {}},

      // Floats.
      {"ftoi_truncates",
       {{1, F2U(-3.9f)}},
       kNoFlags,
       {},
       {I(kOpFtoi, 1, 0)},
       {{0, static_cast<uint32_t>(-3)}},
       kNoFlags,
       {}},
      {"ftoi_nan", {{1, kNaN}}, kNoFlags, {}, {I(kOpFtoi, 1, 0)}, {{0, kMin}}, kNoFlags, {}},
      {"ftoi_too_big", {{1, F2U(3e9f)}}, kNoFlags, {}, {I(kOpFtoi, 1, 0)}, {{0, kMin}}, kNoFlags, {}},
      {"ftoi_too_small", {{1, F2U(-1e20f)}}, kNoFlags, {}, {I(kOpFtoi, 1, 0)}, {{0, kMin}}, kNoFlags, {}},
      {"ftoi_int_min", {{1, F2U(-2147483648.0f)}}, kNoFlags, {}, {I(kOpFtoi, 1, 0)}, {{0, kMin}}, kNoFlags, {}},
      {"itof", {{1, static_cast<uint32_t>(-5)}}, kNoFlags, {}, {I(kOpItof, 1, 0)}, {{0, F2U(-5.0f)}}, kNoFlags, {}},
      {"itof_rounds_to_nearest",
       {{1, 16777217}},
       kNoFlags,
       {},
       {I(kOpItof, 1, 0)},
       {{0, F2U(16777216.0f)}},
       kNoFlags,
       {}},
      {"fadd",
       {{0, F2U(0.1f)}, {1, F2U(0.2f)}},
       kNoFlags,
       {},
       {I(kOpFadd, 1, 0)},
       {{0, F2U(0.1f + 0.2f)}},
       kNoFlags,
       {}},
      {"fsub_less", {{0, F2U(1.0f)}, {1, F2U(2.5f)}}, EQ | BL, {}, {I(kOpFsub, 1, 0)}, {{0, F2U(-1.5f)}}, LT, {}},
      {"fsub_equal", {{0, F2U(2.5f)}, {1, F2U(2.5f)}}, LT | BL, {}, {I(kOpFsub, 1, 0)}, {{0, 0}}, EQ, {}},
      {"fsub_nan", {{0, kNaN}, {1, F2U(1.0f)}}, EQ | LT | BL, {}, {I(kOpFsub, 1, 0)}, {}, 0, {}},
      {"fmul", {{0, F2U(1.5f)}, {1, F2U(-4.0f)}}, kNoFlags, {}, {I(kOpFmul, 1, 0)}, {{0, F2U(-6.0f)}}, kNoFlags, {}},
      {"fdiv_by_zero_is_inf",
       {{0, F2U(1.0f)}, {1, 0}},
       kNoFlags,
       {},
       {I(kOpFdiv, 1, 0)},
       {{0, F2U(std::numeric_limits<float>::infinity())}},
       kNoFlags,
       {}},
      {"fdiv",
       {{0, F2U(1.0f)}, {1, F2U(3.0f)}},
       kNoFlags,
       {},
       {I(kOpFdiv, 1, 0)},
       {{0, F2U(1.0f / 3.0f)}},
       kNoFlags,
       {}},
      {"fmod_sign_of_dividend",
       {{0, F2U(-7.5f)}, {1, F2U(2.0f)}},
       kNoFlags,
       {},
       {I(kOpFmod, 1, 0)},
       {{0, F2U(-1.5f)}},
       kNoFlags,
       {}},
      {"fneg", {{1, F2U(2.0f)}}, kNoFlags, {}, {I(kOpFneg, 1, 0)}, {{0, F2U(-2.0f)}}, kNoFlags, {}},

      // Bad operands: register nibbles 8..15 and addresses outside script memory.
      {"register_nibble_8", {{0, 1}}, kNoFlags, {}, {I(kOpMovRR, 8, 0)}, {{0, 1}}, kNoFlags, {}, kErrInvalidOpcode},
      {"register_nibble_15_dest", {}, kNoFlags, {}, {I(kOpMovImm, 0, 15, 1)}, {}, kNoFlags, {}, kErrInvalidOpcode},
      {"load_null_page", {}, kNoFlags, {}, {I(kOpLoadSymL, 0, 0, 0x100)}, {{0, 0}}, kNoFlags, {}, kErrBadAddress},
      {"store_far_away", {{1, 5}}, kNoFlags, {}, {I(kOpStoreSymL, 1, 0, 0x7FFFFFF0)}, {}, kNoFlags, {}, kErrBadAddress},
      {"store_ind_top_of_address_space",
       {{1, 5}, {2, 0xFFFFFFFE}},
       kNoFlags,
       {},
       {I(kOpStoreIndW, 1, 2)},
       {},
       kNoFlags,
       {},
       kErrBadAddress},
      {"load_loc_wild_frame",
       {{6, 0xFFFFFFF0}},
       kNoFlags,
       {},
       {I(kOpLoadLocL, 0, 0, 0x20)},
       {},
       kNoFlags,
       {},
       kErrBadAddress},
      {"preop_wild", {{1, 0x20}}, kNoFlags, {}, {I(kOpPreop, 1, 0, 1)}, {}, kNoFlags, {}, kErrBadAddress},
      {"zerol_wild", {}, kNoFlags, {}, {I(kOpZeroSymL, 0, 0, 0xFFFFFFFF)}, {}, kNoFlags, {}, kErrBadAddress},
      {"jump_wild", {}, kNoFlags, {}, {I(kOpJmp, 0, 0, 0x40)}, {}, kNoFlags, {}, kErrBadAddress},
      {"call_wild", {{1, 0xFFFFFF00}}, kNoFlags, {}, {R(kOpCallReg, 1)}, {}, kNoFlags, {}, kErrBadAddress},
  };

  // Conditional jumps over every flag combination that tells them apart.
  struct J {
    uint8_t op;
    const char* name;
    // Says whether the jump should be taken for the given flags. The lambdas capture nothing, so
    // they convert to plain function pointers.
    bool (*taken)(bool eq, bool lt, bool b);
  };
  // jg to jle read LT, ja to jbe read B, and EQ overrides either. With flags 3 (EQ and LT), jl
  // must stay and jge must jump, although LT is set.
  const J jumps[] = {
      {kOpJe, "je", [](bool e, bool, bool) { return e; }},
      {kOpJne, "jne", [](bool e, bool, bool) { return !e; }},
      {kOpJg, "jg", [](bool e, bool l, bool) { return !l && !e; }},
      {kOpJge, "jge", [](bool e, bool l, bool) { return !l || e; }},
      {kOpJl, "jl", [](bool e, bool l, bool) { return l && !e; }},
      {kOpJle, "jle", [](bool e, bool l, bool) { return l || e; }},
      {kOpJa, "ja", [](bool e, bool, bool b) { return !b && !e; }},
      {kOpJae, "jae", [](bool e, bool, bool b) { return !b || e; }},
      {kOpJb, "jb", [](bool e, bool, bool b) { return b && !e; }},
      {kOpJbe, "jbe", [](bool e, bool, bool b) { return b || e; }},
  };
  // Rows hold only a pointer to the characters, so the strings must stay in place until the last
  // test has run.
  static std::vector<std::string> names;  // keeps the generated names alive
  // Growing the vector would move the strings, and a short string keeps its characters inside
  // itself, so pointers handed out earlier would dangle. The capacity must cover every push: ten
  // jumps by eight masks, six NaN rows and two more make 88.
  names.reserve(200);
  for (const J& j : jumps) {
    for (int f = 0; f < 8; f++) {
      names.push_back(std::string(j.name) + "_flags" + std::to_string(f));
      // Each masked bit converts to bool, so f = 5 passes eq and b as true and lt as false; je is
      // then taken and jb is not.
      v.push_back(JumpCase(names.back().c_str(), j.op, f, j.taken(f & EQ, f & LT, f & BL)));
    }
  }
  // After fsub with a NaN only jne, jg and jge jump; after equal operands je does.
  const struct {
    uint8_t op;
    const char* name;
    // A NaN operand makes fsub clear all three flags, as the fsub_nan row expects. The jumps that
    // wait for a set flag therefore stay, and those that need flags clear are taken.
    bool nan_taken;
  } fjumps[] = {{kOpJe, "je", false},   {kOpJne, "jne", true}, {kOpJl, "jl", false},
                {kOpJle, "jle", false}, {kOpJg, "jg", true},   {kOpJge, "jge", true}};
  for (const auto& j : fjumps) {
    names.push_back(std::string("fsub_nan_then_") + j.name);
    // The NaN is the left operand, in r0. Here the flags come from a real fsub, whereas the rows
    // above set them by hand.
    v.push_back(FsubJumpCase(names.back().c_str(), std::nanf(""), 1.0f, j.op, j.nan_taken));
  }
  names.push_back("fsub_equal_then_je");
  // Equal operands set EQ alone, and in the next row 1.0 against 2.0 sets LT alone.
  v.push_back(FsubJumpCase(names.back().c_str(), 2.0f, 2.0f, kOpJe, true));
  names.push_back("fsub_less_then_jl");
  v.push_back(FsubJumpCase(names.back().c_str(), 1.0f, 2.0f, kOpJl, true));
  return v;
}

// Made once: both suites take their names from it.
const std::vector<Case>& Cases() {
  // Built on the first call, which comes from the first suite registration below; the second
  // registration then reads the same rows.
  static const std::vector<Case> cases = MakeCases();
  return cases;
}
// GoogleTest needs each name to be unique within the suite and made only of letters, digits and
// underscores, so row names must keep to that.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
// The row name ends the test name, as in Table/InstructionTest.Runs/push_reg, which lets a filter
// pick out one row.
INSTANTIATE_TEST_SUITE_P(Table, InstructionTest, ::testing::ValuesIn(Cases()), CaseName);
// Every new row runs here too, behind two nops. Its offsets into the code must be marked kCode or
// kCodeW, or they would land two bytes early.
INSTANTIATE_TEST_SUITE_P(Table, InstructionInMachineCodeTest, ::testing::ValuesIn(Cases()), CaseName);

// Opcode bytes 92..255 are invalid instructions.
TEST_F(VmFixture, OpcodesAbove91AreInvalid) {
  // op is an int because an 8-bit counter would wrap from 255 to 0 and the loop would never
  // finish.
  for (int op = kVmOpcodeCount; op <= 255; op++) {
    // Each turn needs a new context, as the abort ends the use of the previous one.
    ScriptContext* c = NewScriptContext(64, 256);
    ASSERT_NE(c, nullptr);
    // One byte at the program start is the whole program; no trap follows, since the slice must
    // stop at this opcode.
    ASSERT_TRUE(VmStore8(c->program, static_cast<uint8_t>(op)));
    // The abort of the previous turn left the stop flag at 1 and its error code in place. Without
    // the reset, that old code would satisfy the check below even if this opcode raised nothing.
    g_stop_flag = 0;
    g_last_runtime_error = -1;
    RunScriptSlice(c);
    EXPECT_EQ(c->state, kScriptAborted) << op;
    EXPECT_EQ(g_last_runtime_error.load(), kErrInvalidOpcode) << op;
    FreeScriptContext(c);
  }
}

// Every valid opcode has a table row whose length agrees with the encoder and decoder.
TEST(OpcodeTable, EncodeDecodeRoundTrip) {
  for (int op = 0; op < kVmOpcodeCount; op++) {
    uint8_t buf[8] = {};
    // The operands are chosen to expose mix-ups: 3 and 5 differ, so swapped registers show, and
    // the four bytes of the word all differ, so a wrong byte order shows.
    int n = EncodeVmInstruction(buf, static_cast<uint8_t>(op), 3, 5, 0x89ABCDEF);
    ASSERT_EQ(n, VmInstructionLength(static_cast<uint8_t>(op)));
    VmInstruction ins;
    // The decoder is given all eight bytes, more than any instruction here needs, and must report
    // only the length it used.
    ASSERT_EQ(DecodeVmInstruction(buf, sizeof buf, &ins), n);
    EXPECT_EQ(ins.opcode, op);
    // Layouts without a register byte do not store 3 and 5, so there is nothing to compare for
    // them; the same goes for the word below.
    if (VmHasRegisterByte(kVmOpTable[op].layout)) {
      EXPECT_EQ(ins.src, 3);
      EXPECT_EQ(ins.dst, 5);
    }
    if (VmHasWord(kVmOpTable[op].layout)) {
      EXPECT_EQ(ins.word, 0x89ABCDEFu);
    }
    // One byte short must give 0 and not a partial result. For a one-byte instruction this means
    // an empty buffer.
    EXPECT_EQ(DecodeVmInstruction(buf, static_cast<size_t>(n - 1), &ins), 0) << "truncated " << op;
  }
  uint8_t trap[3];
  // The trap has a 16-bit operand, stored low byte first: 0x1234 becomes 0x34, 0x12, three bytes
  // in all with the opcode.
  EXPECT_EQ(EncodeVmInstruction(trap, kOpTrap, 0, 0, 0x1234), 3);
  EXPECT_EQ(trap[1], 0x34);
  EXPECT_EQ(trap[2], 0x12);
  // 92 is the first byte past the valid range, so this pins the edge of the length lookup.
  EXPECT_EQ(VmInstructionLength(92), 0);
  uint8_t bad = 200;
  VmInstruction ins;
  // An unknown opcode gives the same 0 as a truncated instruction, so the return value alone does
  // not tell the two apart.
  EXPECT_EQ(DecodeVmInstruction(&bad, 1, &ins), 0);
}

}  // namespace
}  // namespace vmtest
