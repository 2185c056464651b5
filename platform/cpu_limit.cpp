// The processors this process may use: its affinity mask, cut by the CPU quota of its cgroup.
#include "platform/cpu.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace {

// A small text file read whole (the files here are a line or a few lines); empty when unreadable.
std::string ReadSmallFile(const std::string& path, size_t limit = 64 * 1024) {
  std::string text;
#if defined(__linux__)
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0 || text.size() + static_cast<size_t>(n) > limit) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
#else
  (void)path;
  (void)limit;
#endif
  return text;
}

int AffinityProcessors() {
#if defined(__linux__)
  // The mask may be wider than the default set on machines with very many processors.
  for (int size = 1024; size <= 1 << 16; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (!set) break;
    const size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      const int n = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return n;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Where the cgroup2 hierarchy is mounted and this process's cgroup in it; empty when there is
// none. A process does not move between cgroups on its own, so this is found once.
struct CgroupPlace {
  std::string mount, path;
};

CgroupPlace FindCgroup() {
  CgroupPlace place;
  // "0::/path" is the process's place in the cgroup2 hierarchy.
  const std::string groups = ReadSmallFile("/proc/self/cgroup");
  for (size_t at = 0; at < groups.size();) {
    size_t end = groups.find('\n', at);
    if (end == std::string::npos) end = groups.size();
    if (groups.compare(at, 3, "0::") == 0) place.path = groups.substr(at + 3, end - at - 3);
    at = end + 1;
  }
  if (place.path.empty()) return CgroupPlace{};
  // "device mount-point type options ..." per line.
  const std::string mounts = ReadSmallFile("/proc/self/mounts", 1 << 20);
  for (size_t at = 0; at < mounts.size();) {
    size_t end = mounts.find('\n', at);
    if (end == std::string::npos) end = mounts.size();
    const std::string line = mounts.substr(at, end - at);
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b != std::string::npos && line.compare(b + 1, 8, "cgroup2 ") == 0) {
      place.mount = line.substr(a + 1, b - a - 1);
      return place;
    }
    at = end + 1;
  }
  return CgroupPlace{};
}

}  // namespace

int CpuMaxProcessors(const char* text) {
  if (!text) return 0;
  // "QUOTA PERIOD": QUOTA microseconds of processor time per PERIOD; "max" sets no limit.
  char* end = nullptr;
  const long long quota = std::strtoll(text, &end, 10);
  if (end == text || quota <= 0 || *end != ' ') return 0;
  const char* period_text = end + 1;
  const long long period = std::strtoll(period_text, &end, 10);
  if (end == period_text || period <= 0) return 0;
  const long long n = (quota + period - 1) / period;
  return static_cast<int>(std::min<long long>(n, 1 << 20));
}

int CgroupCpuLimit(const std::string& mount, const std::string& cgroup_path) {
  if (mount.empty()) return 0;
  int limit = 0;
  // Every cgroup from this one up to (not including) the root may set a quota: the least holds.
  std::string path = cgroup_path;
  while (!path.empty() && path != "/") {
    if (path.find("/..") == std::string::npos) {
      const int n = CpuMaxProcessors(ReadSmallFile(mount + path + "/cpu.max").c_str());
      if (n > 0) limit = limit == 0 ? n : std::min(limit, n);
    }
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) break;
    path.resize(slash);
  }
  return limit;
}

int UsableProcessors() {
  static std::once_flag once;
  static CgroupPlace place;
  std::call_once(once, [] { place = FindCgroup(); });
  int n = AffinityProcessors();
  const int quota = CgroupCpuLimit(place.mount, place.path);
  if (quota > 0) n = std::min(n, quota);
  return std::max(n, 1);
}
