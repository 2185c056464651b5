// Clocks.
#pragma once

#include <cstdint>

// Milliseconds from the monotonic clock as a 32-bit counter that wraps like the tick count.
uint32_t GetTickCount32();
// A high-resolution counter and its frequency in counts per second.
uint64_t GetPerformanceCounter();
uint64_t GetPerformanceFrequency();
// Local wall-clock time.
struct LocalTime {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};
void GetLocalTimeNow(LocalTime* out);
