// A game that keeps taking without giving back runs out: the next take is refused with the
// documented result, never a crash or a hang, and giving back makes room again.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "long_play_fixture.h"

namespace {

// One limited resource: script text before main, set-up, a take into h[n] that sets ok, a
// give-back of h[i], what makes given-back records free (a reset sprite stays listed until the
// next draw), and clean-up. limit is how many takes succeed before the first refusal, or 0 where
// it depends on the machine (then only a refusal before bound takes is asked for).
struct Limit {
  const char* name;
  const char* globals;
  const char* setup;
  const char* take;
  const char* give;
  const char* settle;
  const char* cleanup;
  int limit;
  int bound;
};

const Limit kLimits[] = {
    // Slot 0 holds the first page; an out-address fills the others from 1023 down.
    {"plane slots", "", "", "ok = galloc(&h[n], 4, 4, 8);", "gfree(h[i]);", "", "", 1023, 1100},
    {"pack handles", "", "", "h[n] = pack_open(\"arc\\\\data.txt\"); ok = h[n] != 0;", "pack_close(h[i]);", "", "", 16,
     40},
    // main's own thread holds one of the 32 slots.
    {"script threads", "int idle(int n) { while (1) sleep(5); return 0; }", "",
     "h[n] = thd_begin(idle, n, 0, 0); ok = h[n] >= 0;", "thd_end(h[i]);", "", "", 31, 40},
    {"sprites", "", "if (galloc(1, 64, 48, 32) != 1 || galloc(2, 4, 4, 32) != 1 || apage(1) != 1) return -9;",
     "h[n] = (int)sp_set(n % 32, SPK_SHOWN, n % 60, n % 40, 2, 0, 0); ok = getsystem(\"sp_count\") == n + 1;",
     "sp_reset((void*)h[i]);", "sp_draw(LAYER_ALL, 0);", "sp_init(LAYER_ALL); gfree(1); gfree(2);", 4096, 4200},
    {"hit areas", "int rect[4];", "rect[2] = 8; rect[3] = 8;",
     "h[n] = (int)hit_set(n % 32, 0, 0, rect, n); ok = h[n] != 0;", "hit_reset((void*)h[i]);", "", "", 1024, 1100},
    // 64 MiB blocks until the script address space is full; untouched, they cost no memory.
    {"script memory", "", "", "h[n] = (int)malloc(0x4000000); ok = h[n] != 0;", "free((void*)h[i]);", "", "", 0, 80},
    // The test lowers the process's limit of open files first.
    {"open files", "", "", "h[n] = (int)fopen(\"builtins.h\", \"rb\"); ok = h[n] != 0;", "fclose((void*)h[i]);", "", "",
     0, 200},
};

// Takes until refused, gives one back and takes again, gives all back and takes once more. Returns
// the number of takes before the refusal, or a negative step that went wrong.
std::string ScriptOf(const Limit& l) {
  const std::string take = l.take, give = l.give, settle = l.settle, bound = std::to_string(l.bound);
  return "#include \"builtins.h\"\nint h[" + bound + "];\n" + l.globals + "\nint main() {\n  int n, i, ok, limit;\n  " +
         l.setup + "\n  for (n = 0; n < " + bound + "; n++) {\n    " + take +
         "\n    if (!ok) break;\n  }\n  limit = n;\n  if (limit == " + bound + ") return -1;\n  i = n - 1;\n  " + give +
         "\n  " + settle + "\n  n = n - 1;\n  " + take + "\n  if (!ok) return -2;\n  for (i = 0; i <= n; i++) {\n    " +
         give + "\n  }\n  " + settle + "\n  n = 0;\n  " + take + "\n  if (!ok) return -3;\n  i = 0;\n  " + give +
         "\n  " + l.cleanup + "\n  return limit;\n}\n";
}

// The process's limit of open files lowered to what is open now plus extra, for one scope.
class FileLimit {
 public:
  explicit FileLimit(int extra) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(OpenFiles() + extra);
    ok_ = lowered.rlim_cur < saved_.rlim_cur && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~FileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  static int OpenFiles() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.exists() ? 1 : 0;
    return n;
  }
  rlimit saved_{};
  bool ok_ = false;
};

TEST_F(LongPlayTest, RunningOutIsRefusedAndGivingBackMakesRoom) {
  for (const Limit& l : kLimits) {
    SCOPED_TRACE(l.name);
    uint32_t result = 0;
    ScriptRunStatus status;
    if (std::string(l.name) == "open files") {
      FileLimit lowered(40);
      ASSERT_TRUE(lowered.ok());
      status = RunScript("limit.c", ScriptOf(l), nullptr, &result);
    } else {
      status = RunScript("limit.c", ScriptOf(l), nullptr, &result);
    }
    ASSERT_EQ(status, kRunReturned);
    const int taken = static_cast<int>(result);
    std::printf("%-14s refused after %d\n", l.name, taken);
    if (l.limit) {
      EXPECT_EQ(taken, l.limit);
    } else {
      EXPECT_GT(taken, 0);
      EXPECT_LT(taken, l.bound);
    }
  }
}

}  // namespace
