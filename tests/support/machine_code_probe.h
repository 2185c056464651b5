// What a test of machine code checks besides its results: that machine code ran. A block that is
// never translated (it waits for its runs, its start kept changing, or the code space is full)
// runs as decoded ops, which give the same results, so such a test would pass without ever
// running the code it means to test.
#pragma once

#include <cstdint>
#include <cstring>

#include "script/vm/code_cache.h"

namespace test_support {

// Counts the calling thread's entries into machine code from its making on.
class MachineCodeProbe {
 public:
  MachineCodeProbe() : first_(ThreadNativeEntries()) {}
  uint64_t Entries() const { return ThreadNativeEntries() - first_; }

 private:
  uint64_t first_;
};

// The calling thread's cache forgets which starts were decoded anew run after run. A test writes
// its code where an earlier test or run had other code; kept, that history would make the new
// code wait as decoded ops like code that keeps rewriting itself.
inline void ForgetCodeChurn() {
  if (BlockCache* cache = ThreadBlockCache()) std::memset(cache->slot_churn, 0, sizeof cache->slot_churn);
}

}  // namespace test_support
