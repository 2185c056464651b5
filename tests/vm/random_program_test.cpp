// Machine code against the interpreter on programs made at random from a grammar of the
// compiler's idioms and the unusual things scripts do (fuzz/driver/vm_program_gen.h): the state
// after every call, errors, builtin calls and memory agree. ENGINE_RANDOM_PROGRAMS and
// ENGINE_RANDOM_PROGRAMS_FIRST run more or other seeds (a long run: thousands);
// ENGINE_RANDOM_STOPPED_PROGRAMS compares more programs stopped from another thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/config.h"
#include "fuzz/driver/vm_differential.h"

namespace {

uint64_t EnvNumber(const char* name, uint64_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : otherwise;
}

class RandomProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ArenaInit());
    error_ = g_error;
    g_error = 0;  // no error boxes
  }
  void TearDown() override {
    g_error = error_;
    g_stop_flag = 0;
    SetTrapHandler(nullptr);
  }
  int error_ = 1;
};

TEST_F(RandomProgramTest, MachineCodeRunsGeneratedProgramsAsTheInterpreter) {
  const uint64_t first = EnvNumber("ENGINE_RANDOM_PROGRAMS_FIRST", 1);
  const uint64_t count = EnvNumber("ENGINE_RANDOM_PROGRAMS", 250);
  int failures = 0;
  uint64_t with_machine_code = 0, programs = 0;
  ::testing::internal::CaptureStderr();  // where run-time errors happened
  for (uint64_t seed = first; seed < first + count && failures < 5; seed++) {
    vmgen::ProgramChoices choices(seed);
    uint64_t entries = 0;
    const std::string diff = vmgen::CheckGeneratedProgram(choices, 400, &entries);
    programs++;
    with_machine_code += entries > 0;
    if (!diff.empty()) {
      ADD_FAILURE() << "seed " << seed << ": " << diff;
      failures++;
    }
  }
  ::testing::internal::GetCapturedStderr();
  // A program that errs at its first instructions runs no machine code; nearly all others do.
  EXPECT_GT(with_machine_code, programs * 9 / 10) << "programs that ran machine code, of " << programs;
}

// Another thread asks every context to stop, or says code changed, at random moments while
// machine code runs a program; each stop is answered by going on. Wherever a stop lands (inside
// a loop of one block, between linked blocks, deep in host calls), the state it leaves must run
// on to the interpreter's end: the same registers, error, builtin calls and memory.
TEST_F(RandomProgramTest, StopsAndCodeChangesFromAnotherThreadLeaveStatesThatRunOn) {
  ::testing::internal::CaptureStderr();
  int compared = 0, with_machine_code = 0;
  const uint64_t first = EnvNumber("ENGINE_RANDOM_PROGRAMS_FIRST", 1);
  const int wanted = static_cast<int>(EnvNumber("ENGINE_RANDOM_STOPPED_PROGRAMS", 40));
  for (uint64_t seed = first; seed < first + 15 * static_cast<uint64_t>(wanted) && compared < wanted; seed++) {
    vmgen::ProgramChoices choices(seed);
    const vmgen::RunShape shape = vmgen::PickRunShape(choices);
    ScriptContext* ctx = NewScriptContext(static_cast<int>(vmgen::kGenProgramBytes), shape.stack_size);
    ASSERT_NE(ctx, nullptr);
    const std::vector<uint8_t> image = vmgen::ProgramGenerator(choices, ctx->program).Make();
    const int translate_at = vmgen::PickTranslateAt(choices);
    const size_t code_room = vmgen::PickCodeRoom(choices);
    const vmgen::Surroundings around = vmgen::SurroundingsOf(ctx);
    vmgen::RunRecord reference, stopped;
    vmgen::RunGenerated(ctx, image, vmgen::RunMode::kBlocks, 64, 1500, &reference, &around);
    if (reference.states.back().state == kScriptRunning || reference.states.size() < 3) {
      FreeScriptContext(ctx);
      continue;  // too long, or too short to be stopped inside
    }
    compared++;
    auto run_stopped = [&](int at) {
      {
        const vmgen::StopsFromAnotherThread other(seed * 7919, 4000, 3);
        // Stops may come so often that a call runs little: calls enough for that.
        vmgen::RunGenerated(ctx, image, vmgen::RunMode::kNative, 64, 200000 * 64, &stopped, &around, at, code_room);
      }
      g_stop_flag = 0;
      const std::string diff = vmgen::FirstDifference(stopped, reference, true);
      EXPECT_EQ(diff, "") << "seed " << seed << ", translated at run " << at << ", code space left "
                          << static_cast<int64_t>(code_room) << ", " << stopped.states.size() << " calls";
    };
    run_stopped(translate_at);
    // Where no block reached its run of translation, the stops land in machine code too.
    if (stopped.native_entries == 0 && translate_at > 1) run_stopped(1);
    with_machine_code += stopped.native_entries > 0;
    FreeScriptContext(ctx);
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_GT(compared, wanted / 2);
  EXPECT_EQ(with_machine_code, compared) << "programs stopped while machine code ran";
}

}  // namespace
