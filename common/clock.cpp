#include "common/clock.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace t42rm {
namespace {

using std::chrono::microseconds;
using std::chrono::steady_clock;

// The protocol's pauses are minimums, and a plain sleep overshoots each by the
// timer's slack and the wake-up latency (a quarter of a millisecond, sixteen
// times a block). So a pause is a deadline: sleep until shortly before it, by
// the overshoot seen so far, then wait out the rest awake. The awake part is
// capped, so a machine with a coarse timer costs little CPU.
constexpr microseconds kMaxFinalWait{300};

class RealClock final : public Clock {
 public:
  TimePoint Now() const override { return steady_clock::now(); }

  void SleepMs(int ms) override {
    if (ms <= 0) return;
    const TimePoint deadline = steady_clock::now() + std::chrono::milliseconds(ms);
    const microseconds early{overshootUs_.load(std::memory_order_relaxed)};
    const TimePoint wake = deadline - early;
    std::this_thread::sleep_until(wake);
    const TimePoint woke = steady_clock::now();
    Learn(std::chrono::duration_cast<microseconds>(woke - wake));
    // Not yield(): on a busy machine it hands the processor to another task
    // for a whole time slice, milliseconds past the deadline.
    while (steady_clock::now() < deadline) {
    }
  }

 private:
  // A slowly moving estimate of how late a sleep wakes, kept a little above
  // the typical value so that most pauses end in the awake part.
  void Learn(microseconds late) {
    const long seen = std::clamp<long>(static_cast<long>(late.count()), 0, kMaxFinalWait.count());
    const long old = overshootUs_.load(std::memory_order_relaxed);
    const long next = seen > old ? (old * 3 + seen) / 4 + 1 : (old * 15 + seen) / 16;
    overshootUs_.store(std::min<long>(next, kMaxFinalWait.count()), std::memory_order_relaxed);
  }

  std::atomic<long> overshootUs_{100};
};

}  // namespace

Clock& MonotonicClock() {
  static RealClock clock;
  return clock;
}

}  // namespace t42rm
