#include <gtest/gtest.h>
#include <signal.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/dll.h"
#include "platform/encoding.h"
#include "platform/exec.h"
#include "platform/path.h"
#include "platform/thread.h"
#include "temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

#if defined(__x86_64__)
TEST(Cpu, ProbeReadsVendorAndFeatures) {
  ASSERT_TRUE(CpuHasCpuid());
  uint32_t regs[4];
  CpuId(0, regs);
  EXPECT_GE(regs[0], 1u);  // highest basic leaf
  // CPUID leaf 0 spreads the twelve vendor characters over EBX, EDX and ECX in that order, hence
  // indices 1, 3, 2; the thirteenth byte is the terminator strlen needs.
  char vendor[13];
  std::memcpy(vendor, &regs[1], 4);
  std::memcpy(vendor + 4, &regs[3], 4);
  std::memcpy(vendor + 8, &regs[2], 4);
  vendor[12] = '\0';
  EXPECT_EQ(std::strlen(vendor), 12u);
  CpuId(1, regs);
  EXPECT_NE(regs[3] & (1u << 26), 0u);  // SSE2 is part of x86-64
  EXPECT_NE(regs[3] & (1u << 4), 0u);   // time-stamp counter
  EXPECT_TRUE(CpuHasSse2());
  CpuId(0x7FFFFFFF, regs);  // beyond the highest leaf: zeros
  EXPECT_EQ(regs[0] | regs[1] | regs[2] | regs[3], 0u);
  CpuId(0, nullptr);
  // The sleep between the two reads gives the counter time to advance, so the strict comparison
  // holds.
  uint64_t a = ReadTimeStampCounter();
  SleepMs(1);
  EXPECT_GT(ReadTimeStampCounter(), a);
  (void)CpuHasAvx2();
}
#endif

#if defined(__linux__)
// The system's count of threads that run or wait for a processor takes in this one and every
// thread spinning beside it.
TEST(Cpu, RunnableThreadsCountsSpinningThreads) {
  EXPECT_GE(RunnableThreads(), 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  for (int i = 0; i < 3; ++i)
    spinners.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  // Three spinners and this thread make four. The count is polled because a new thread may not be
  // running yet, and the check is an EXPECT so that a failure still reaches the joins below;
  // destroying a joinable std::thread would end the process.
  EXPECT_TRUE(test_support::WaitUntil([] { return RunnableThreads() >= 4; }));
  stop.store(true);
  for (std::thread& t : spinners) t.join();
}
#endif

class LibraryTest : public TempDirTest {};

TEST_F(LibraryTest, LoadsBySystemNameAndLocalFile) {
  LibraryHandle m = LoadPlatformLibrary("libm.so.6");
  ASSERT_NE(m, nullptr);
  void* cos_fn = GetPlatformLibrarySymbol(m, "cos");
  ASSERT_NE(cos_fn, nullptr);
  EXPECT_EQ(GetPlatformLibrarySymbol(m, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(GetPlatformLibrarySymbol(m, nullptr), nullptr);
  // A copy in a folder, named with the classic extension and another case, is found as .so.
  Dl_info info;
  ASSERT_NE(dladdr(cos_fn, &info), 0);
  // The copy comes before the release because dli_fname points at a name that belongs to the
  // loaded library.
  std::filesystem::copy_file(info.dli_fname, Host("Plugin.so"));
  FreePlatformLibrary(m);
  std::string name = HostPathToEngine(dir_) + "\\PLUGIN.dll";
  LibraryHandle p = LoadPlatformLibrary(name.c_str());
  ASSERT_NE(p, nullptr);
  auto fn = reinterpret_cast<double (*)(double)>(GetPlatformLibrarySymbol(p, "cos"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(0.0), 1.0);
  FreePlatformLibrary(p);
}

TEST_F(LibraryTest, RefusesMissingAndBrokenFiles) {
  EXPECT_EQ(LoadPlatformLibrary(nullptr), nullptr);
  EXPECT_EQ(LoadPlatformLibrary(""), nullptr);
  EXPECT_EQ(LoadPlatformLibrary("no_such_library_xyz.dll"), nullptr);
  // The file exists, so the refusal has to come from its contents and not from the search for it.
  WriteFile("broken.so", "not an ELF file");
  EXPECT_EQ(LoadPlatformLibrary((HostPathToEngine(dir_) + "/broken.so").c_str()), nullptr);
  FreePlatformLibrary(nullptr);
  EXPECT_EQ(GetPlatformLibrarySymbol(nullptr, "x"), nullptr);
}

class ExecTest : public TempDirTest {
 protected:
  // Existence says nothing about contents: a shell creates the target of a redirection before the
  // command writes to it. Use WaitForLine when the text matters.
  bool WaitForFile(const std::string& rel) {
    struct stat st;
    return test_support::WaitUntil([&] { return stat(Host(rel).c_str(), &st) == 0; });
  }
  // Waits (bounded) until the file holds a whole line; returns what it holds.
  std::string WaitForLine(const std::string& rel) {
    // Declared outside the lambda so that the last text read is still returned when the wait runs
    // out, and a failed comparison shows it.
    std::string text;
    test_support::WaitUntil([&] {
      text = ReadFile(rel);
      return text.find('\n') != std::string::npos;
    });
    return text;
  }
};

TEST_F(ExecTest, StartsProgramsWithoutAShell) {
  // The quoted word stays one argument; a shell would also have expanded the '$'.
  std::string cmd = "touch \"" + HostPathToEngine(dir_) + "/a b $HOME.txt\"";
  EXPECT_EQ(StartProgram(cmd.c_str()), 1);
  EXPECT_TRUE(WaitForFile("a b $HOME.txt"));
  EXPECT_EQ(StartProgram("no_such_program_xyz arg"), 0);
  EXPECT_EQ(StartProgram(""), 0);
  EXPECT_EQ(StartProgram("   "), 0);
  EXPECT_EQ(StartProgram(nullptr), 0);
  EXPECT_EQ(StartProgram("missing\\dir\\prog.exe"), 0);
}

// The engine blocks its close signals in every thread; a program it starts must not inherit that.
TEST_F(ExecTest, StartedProgramsBlockNoSignals) {
  // A signal mask survives both fork and exec, so blocking two signals here would show up in the
  // child unless StartProgram clears them.
  sigset_t close_signals, old;
  sigemptyset(&close_signals);
  sigaddset(&close_signals, SIGTERM);
  sigaddset(&close_signals, SIGHUP);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &close_signals, &old), 0);
  WriteFile("mask", "#!/bin/sh\ngrep SigBlk /proc/self/status > \"$1\"\n");
  chmod(Host("mask").c_str(), 0755);
  std::string cmd = HostPathToEngine(dir_) + "/mask " + HostPathToEngine(dir_) + "/blocked.txt";
  EXPECT_EQ(StartProgram(cmd.c_str()), 1);
  // Restored before the first ASSERT after the launch, since a failing ASSERT leaves the test and
  // later tests would run with the signals blocked.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(WaitForFile("blocked.txt"));
  // One bit per signal, lowest first: inherited SIGHUP (1) and SIGTERM (15) would read
  // 0000000000004001.
  EXPECT_EQ(WaitForLine("blocked.txt"), "SigBlk:\t0000000000000000\n");
}

TEST_F(ExecTest, ShellOpenOfMissingFileFails) {
  EXPECT_EQ(OpenWithShell((HostPathToEngine(dir_) + "\\nothing.txt").c_str(), nullptr), 0);
  EXPECT_EQ(OpenWithShell(nullptr, nullptr), 0);
  EXPECT_EQ(OpenWithShell("", nullptr), 0);
}

TEST_F(ExecTest, ShellOpenRunsProgramsWithParameters) {
  WriteFile("prog", "#!/bin/sh\ntouch \"$1\"\n");
  chmod(Host("prog").c_str(), 0755);
  std::string prog = HostPathToEngine(dir_) + "\\PROG";
  // The quotes keep the path with its blank as one parameter; split, the script's $1 would end at
  // "made".
  std::string params = "\"" + HostPathToEngine(dir_) + "/made it\"";
  EXPECT_EQ(OpenWithShell(prog.c_str(), params.c_str()), 1);
  EXPECT_TRUE(WaitForFile("made it"));
}

}  // namespace
