// The two words every script thread reads between blocks: the code epoch and the stop flag, side
// by side so that machine code reads both with one load.
#pragma once

#include <atomic>
#include <cstdint>

struct alignas(8) VmWatch {
  std::atomic<uint32_t> code_epoch{0};  // g_code_epoch (code_cache.h)
  std::atomic<int> stop_flag{0};        // g_stop_flag (vm_state.h)
};
static_assert(sizeof(VmWatch) == 8 && std::atomic<uint32_t>::is_always_lock_free);

extern VmWatch g_vm_watch;
