// Waits in tests for a state another thread brings about: polls cond until it holds or the time
// bound passes (the bound only guards a broken build, so it is generous), and says which.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

template <class Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test_support
