// Calling a builtin handler as the dispatcher does (its argument words on a script stack, with the
// stack's padding behind them), and reading whether the call stopped the script on a bad address.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/arena.h"
#include "script/vm/context.h"
#include "script/vm/vm_state.h"

namespace test_support {

inline int32_t CallOnScriptStack(int32_t (*handler)(int32_t*), const std::vector<int32_t>& words) {
  const VmAddr frame = ArenaAlloc(static_cast<uint32_t>(words.size()) * 4 + kStackPadBytes);
  for (size_t i = 0; i < words.size(); ++i) std::memcpy(VmHost(frame + 4 * static_cast<VmAddr>(i)), &words[i], 4);
  const int32_t r = handler(reinterpret_cast<int32_t*>(VmHost(frame)));
  ArenaFree(frame);
  return r;
}

// True when the last call stopped ctx's script with the bad-address error; clears the stop.
inline bool TakeBadAddressStop(ScriptContext& ctx) {
  const bool faulted =
      ctx.state == kScriptAborted && g_stop_flag.load() == 1 && g_last_runtime_error.load() == kErrBadAddress;
  ctx.state = kScriptRunning;
  g_stop_flag = 0;
  g_last_runtime_error = -1;
  return faulted;
}

}  // namespace test_support
