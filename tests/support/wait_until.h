// Waiting in a test for what another thread or process does. A wait that
// runs out is the test's failure, never a reason to carry on: the result must
// be used (ASSERT_TRUE(WaitUntil(...)) << "what did not happen").
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace t42rm::testing {

// Checks condition every 20 ms until it holds (true) or timeoutS has passed
// (false, after one last check).
[[nodiscard]] inline bool WaitUntil(const std::function<bool()>& condition, double timeoutS) {
  constexpr auto kEvery = std::chrono::milliseconds(20);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutS);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(kEvery);
  }
  return true;
}

}  // namespace t42rm::testing
