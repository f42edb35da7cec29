// The percentage a progress bar and a device's line show.
#pragma once

#include <algorithm>
#include <cstdint>

namespace t42rm::cli {

// done of expected, rounded down and capped at 100; 0 when nothing is
// expected. Rounded down so that 100 % means the last block is out: 199 of
// 200 is 99, never 100.
inline int PercentDone(uint64_t done, uint64_t expected) {
  if (expected == 0) return 0;
  return static_cast<int>(std::min<uint64_t>(100, done * 100 / expected));
}

}  // namespace t42rm::cli
