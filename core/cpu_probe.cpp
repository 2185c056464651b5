/*
 * Asks the processor for its vendor and feature bits once and answers later questions from the
 * stored copy. The accessors go through ProbeCpu, whose call_once makes the first caller do the
 * work and others wait for it; without CPUID the stored values stay zero.
 */
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/thread.h"
#include "core/services.h"

namespace {

const char* const g_cpu_vendor_names[] = {"GenuineIntel", "AuthenticAMD", "CyrixInstead", "CentaurHauls",
                                          "RiseRiseRise"};

std::once_flag g_cpu_once;
int g_cpu_has_cpuid = 0;
int g_cpu_vendor = 0;
uint32_t g_cpu_features[4];

void ProbeOnce() {
  if (!CpuHasCpuid()) return;
  g_cpu_has_cpuid = 1;
  uint32_t r[4];
  CpuId(0, r);
  char vendor[13];
  // CPUID leaf 0 gives the name in the order EBX, EDX, ECX, hence r[1], r[3], r[2].
  std::memcpy(vendor, &r[1], 4);
  std::memcpy(vendor + 4, &r[3], 4);
  std::memcpy(vendor + 8, &r[2], 4);
  vendor[12] = 0;
  // Vendors count from 1; an unknown name leaves 0.
  for (int i = 0; i < 5; i++)
    if (std::strcmp(vendor, g_cpu_vendor_names[i]) == 0) g_cpu_vendor = i + 1;
  CpuId(1, g_cpu_features);
}

}  // namespace

int ProbeCpu() {
  std::call_once(g_cpu_once, ProbeOnce);
  return g_cpu_has_cpuid;
}

int GetCpuVendor() { return ProbeCpu() ? g_cpu_vendor : 0; }

uint32_t* GetCpuFeatures(uint32_t out[4]) {
  ProbeCpu();
  std::memcpy(out, g_cpu_features, sizeof g_cpu_features);
  return out;
}

bool CpuHasMmx() {
  uint32_t f[4];
  GetCpuFeatures(f);
  return (f[3] >> 23) & 1;
}

uint32_t MeasureCpuClock() {
  // EDX bit 4 reports the time stamp counter.
  if (!ProbeCpu() || !((g_cpu_features[3] >> 4) & 1)) return 0;
  uint64_t start = ReadTimeStampCounter();
  // Blocks the caller for about a second, so the tick difference is roughly the rate in Hz.
  SleepMs(1000);
  uint64_t ticks = ReadTimeStampCounter() - start;
  // Today's processors run above 4.29 GHz: saturate instead of wrapping to a small number.
  return ticks > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(ticks);
}
