/*
 * Reads the batch options --retries, --jobs and --slot-label from their text and checks each
 * against its range. The slot labels are parsed with PortDevice. The first wrong value yields a
 * message naming the option and its range.
 */
#include "cli/batch/batch_limits.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "cli/batch/multi_flash.h"

namespace t42rm::cli {
namespace {

// Digits only: "-1", "1e3", "nan" and " 2" are refused, not read as something.
std::optional<int> WholeNumber(const std::string& text, int min, int max) {
  // Six characters at most keeps atoi within int: "1000000" is refused by its length before it is
  // converted, and "999999" then fails the range check.
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
    return std::nullopt;
  const int value = std::atoi(text.c_str());
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::string RangeError(const std::string& option, const std::string& text, int min, int max) {
  return option + ": '" + text + "' is not a whole number between " + std::to_string(min) +
         " and " + std::to_string(max);
}

}  // namespace

std::optional<std::string> ApplyBatchLimits(const BatchLimitTexts& texts, BatchOptions& options) {
  RunLimits limits;
  // An empty text means the option was not given, so the RunLimits default stays.
  if (!texts.retries.empty()) {
    const auto n = WholeNumber(texts.retries, 0, kMaxRetries);
    if (!n) return RangeError("--retries", texts.retries, 0, kMaxRetries);
    limits.retries = *n;
  }
  if (!texts.jobs.empty()) {
    const auto n = WholeNumber(texts.jobs, 1, kMaxJobs);
    if (!n) return RangeError("--jobs", texts.jobs, 1, kMaxJobs);
    limits.jobs = *n;
  }
  std::string error;
  auto labels = SlotLabels::Parse(texts.slotLabels, PortDevice, error);
  if (!labels) return error;
  // The options are written only here, after the labels have parsed, so a wrong label leaves them
  // untouched even when retries and jobs were valid.
  options.limits = limits;
  options.labels = std::move(*labels);
  return std::nullopt;
}

}  // namespace t42rm::cli
