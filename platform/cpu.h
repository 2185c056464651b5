// The processor probe: CPUID, the time-stamp counter and how busy the processors are.
#pragma once

#include <cstdint>
#include <string>

bool CpuHasCpuid();
// regs = EAX, EBX, ECX, EDX of the leaf; zeros when unavailable.
void CpuId(uint32_t leaf, uint32_t regs[4]);
uint64_t ReadTimeStampCounter();
// SIMD levels the kernels may use.
bool CpuHasSse2();
bool CpuHasSsse3();
bool CpuHasAvx2();
// AVX-512 with the byte permutes and the 52-bit multiply-add (F, BW, VL, DQ, VBMI, IFMA).
bool CpuHasAvx512Ifma();

// Makes the calling thread's floating-point arithmetic treat denormal inputs and results as zero
// (long sound tails would otherwise shrink through denormals for ever, slowly). Returns the mode
// it had, for RestoreFloatMode.
uint32_t FlushDenormalsToZero();
void RestoreFloatMode(uint32_t mode);

// Threads of the whole system running or ready to run at this moment, the calling one included;
// -1 where the system does not say. A moment's figure: a hint of how busy the processors are.
int RunnableThreads();

// Processors this process may run on: those of its affinity mask, no more than the CPU quota of
// its cgroup allows (cgroup v2 cpu.max of its cgroup and of every one above it, rounded up); at
// least 1. Looked at anew on each call: a system call and a file read per cgroup level.
int UsableProcessors();
// Processors a cpu.max text allows ("150000 100000" allows 2); 0 when it sets no limit ("max
// 100000") or is not such a text.
int CpuMaxProcessors(const char* text);
// The least number of processors that the cpu.max files of a cgroup and the cgroups above it allow,
// the cgroup2 hierarchy being mounted at `mount` and the cgroup's path starting with "/"; 0 when
// none sets a limit.
int CgroupCpuLimit(const std::string& mount, const std::string& cgroup_path);

// Tells the processor that this thread is spinning on another's progress (a pause on x86), so a
// short busy wait costs its sibling thread and the memory bus less.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
