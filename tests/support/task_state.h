// What the kernel says about this process's threads, for tests that must know another thread is
// asleep (not merely that time passed): its run state, how often it has gone to sleep, and whether
// it waits for another thread with no time limit.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

inline int CurrentTaskId() { return static_cast<int>(syscall(SYS_gettid)); }

// The threads of this process.
inline std::vector<int> TaskIds() {
  std::vector<int> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.push_back(std::atoi(e->d_name));
    closedir(d);
  }
  return ids;
}

// 'R' running or ready to run, 'S' asleep, ...; 0 once the thread has gone.
inline char TaskState(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');  // the name may hold spaces and brackets
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Times the thread went to sleep of its own accord (each wait or sleep counts one); -1 once gone.
inline long TaskSleeps(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
  return -1;
}

// Whether the thread is asleep in the kernel waiting on a futex with no time limit: only another
// thread can wake it. False while it runs, polls with a timeout or waits in another call.
inline bool TaskWaitsWithoutTimeLimit(int tid) {
  if (TaskState(tid) != 'S') return false;
  // The system call under way and its arguments: futex(address, operation, value, timeout, ...).
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::string address, operation, value, timeout;
  if (!(in >> number >> address >> operation >> value >> timeout)) return false;
  return number == SYS_futex && timeout == "0x0";
}

}  // namespace test_support
