// The options that shape a batch or a station shift, read from their text:
// --retries N, --jobs N, --slot-label PORT=LABEL.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/batch/batch_setup.h"

namespace t42rm::cli {

inline constexpr int kMaxRetries = 10;
inline constexpr int kMaxJobs = 1000;

struct BatchLimitTexts {
  std::string retries;  // empty: not given
  std::string jobs;
  std::vector<std::string> slotLabels;
};

// Sets options' limits and labels from texts; the message of the first wrong
// value otherwise (then options is left as it was).
std::optional<std::string> ApplyBatchLimits(const BatchLimitTexts& texts, BatchOptions& options);

}  // namespace t42rm::cli
