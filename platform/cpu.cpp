#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#else
#include <time.h>
#endif

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

bool CpuHasCpuid() {
#if defined(__x86_64__) || defined(__i386__)
  // __get_cpuid_max performs the EFLAGS.ID toggle test on 32-bit builds; x86-64 always has it.
  return __get_cpuid_max(0, nullptr) != 0;
#else
  return false;
#endif
}

void CpuId(uint32_t leaf, uint32_t regs[4]) {
  if (regs == nullptr) return;
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned int a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid refuses leaves above the processor's maximum (basic or extended range).
  if (__get_cpuid(leaf, &a, &b, &c, &d) == 0) return;
  regs[0] = a, regs[1] = b, regs[2] = c, regs[3] = d;
#else
  (void)leaf;
#endif
}

uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

bool CpuHasSse2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

bool CpuHasSsse3() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("ssse3");
#else
  return false;
#endif
}

bool CpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  // Also checks that the OS saves the AVX state (OSXSAVE/XCR0), which CPUID bits alone do not.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool CpuHasAvx512Ifma() {
#if defined(__x86_64__) || defined(__i386__)
  // Also checks that the OS saves the 512-bit state, like the AVX2 probe.
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512ifma");
#else
  return false;
#endif
}

int RunnableThreads() {
#if defined(__linux__)
  // The fourth field of /proc/loadavg is "running/total" at the moment of reading.
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = 0;
  const char* p = text;
  for (int field = 0; field < 3; ++field) {
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  if (*p < '0' || *p > '9') return -1;
  int running = 0;
  for (; *p >= '0' && *p <= '9' && running < 1000000; ++p) running = running * 10 + (*p - '0');
  return *p == '/' ? running : -1;
#else
  return -1;
#endif
}

uint32_t FlushDenormalsToZero() {
#if defined(__SSE2__)
  const uint32_t mode = _mm_getcsr();
  _mm_setcsr(mode | 0x8040u);  // flush-to-zero and denormals-are-zero
  return mode;
#elif defined(__aarch64__)
  uint64_t fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr | (1ull << 24)));
  return static_cast<uint32_t>(fpcr);
#else
  return 0;
#endif
}

void RestoreFloatMode(uint32_t mode) {
#if defined(__SSE2__)
  _mm_setcsr(mode);
#elif defined(__aarch64__)
  const uint64_t fpcr = mode;
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#else
  (void)mode;
#endif
}
