/*
 * Reads the system clocks: the tick count and the performance counter come from the monotonic
 * clock, which setting the date does not move, while local time comes from the wall clock.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

uint32_t GetTickCount32() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so the count wraps after about 49.7 days; unsigned subtraction of two
  // ticks still gives the right interval across one wrap.
  return static_cast<uint32_t>(ms);
}

uint64_t GetPerformanceCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Must match the nanosecond unit of GetPerformanceCounter.
uint64_t GetPerformanceFrequency() { return 1000000000u; }

void GetLocalTimeNow(LocalTime* out) {
  if (out == nullptr) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  tm parts = {};
  localtime_r(&seconds, &parts);
  // tm counts years from 1900 and months from 0.
  out->year = static_cast<uint16_t>(parts.tm_year + 1900);
  out->month = static_cast<uint16_t>(parts.tm_mon + 1);
  out->day_of_week = static_cast<uint16_t>(parts.tm_wday);
  out->day = static_cast<uint16_t>(parts.tm_mday);
  out->hour = static_cast<uint16_t>(parts.tm_hour);
  out->minute = static_cast<uint16_t>(parts.tm_min);
  // A leap second shows as :59, as the classic local time never reports 60.
  out->second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  out->milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}
