// Watches the program's allocations through operator new: the largest request since a reset, and
// a size above which requests fail as if memory had run out.
#pragma once

#include <atomic>
#include <cstddef>

namespace allocation_probe {

extern std::atomic<size_t> g_largest;
extern std::atomic<size_t> g_refuse_above;  // SIZE_MAX: refuse nothing

}  // namespace allocation_probe
