// The one wrapper through which graphics pixel loops run in parallel: an OpenMP loop over rows with
// a static schedule and [System] MultiThreading as its if-clause. Small jobs stay on the calling
// thread, since forking costs more than it saves. Every row is written by exactly one worker, so the
// result is the same bytes whatever the thread count.
#pragma once

#include <cstdint>

#include "shell/config.h"

// Below this many bytes of work a loop does not fork.
constexpr int64_t kParallelMinBytes = 64 * 1024;

// body(row) for row = 0 .. rows - 1. bytes_per_row is the work estimate for the threshold.
template <class Body>
inline void ParallelRows(int rows, int64_t bytes_per_row, Body&& body) {
  if (rows <= 0) return;
  const bool parallel = g_multithreading != 0 && rows > 1 &&
                        static_cast<int64_t>(rows) * bytes_per_row >= kParallelMinBytes;
#pragma omp parallel for schedule(static) if (parallel)
  for (int row = 0; row < rows; ++row) body(row);
}
