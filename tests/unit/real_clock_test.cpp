// The real clock's pauses: each ends at its deadline or later, never before,
// also once the clock has learned to wake early and wait out the rest.
// (Only the lower bound is asserted: how late a pause ends depends on the
// machine and belongs to bench_link_overhead.)
#include <gtest/gtest.h>

#include <chrono>

#include "common/clock.h"

namespace t42rm {
namespace {

TEST(RealClock, NoPauseIsShorterThanAsked) {
  Clock& clock = MonotonicClock();
  const int pauses[] = {1, 10, 20, 140, 10, 1, 2, 3, 10, 20};
  for (int round = 0; round < 3; ++round) {
    for (const int ms : pauses) {
      const auto t0 = std::chrono::steady_clock::now();
      clock.SleepMs(ms);
      const auto took = std::chrono::steady_clock::now() - t0;
      EXPECT_GE(took, std::chrono::milliseconds(ms)) << "round " << round << ", " << ms << " ms";
    }
  }
  // The clock's own reading agrees with the one the pauses are measured on.
  const auto a = clock.Now();
  clock.SleepMs(5);
  EXPECT_GE(clock.Now() - a, std::chrono::milliseconds(5));
}

}  // namespace
}  // namespace t42rm
