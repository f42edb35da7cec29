/*
 * Keeps the counts of one transfer and turns them into text. OnBlock is fed each block as it goes
 * out and books the time since the previous block to data or blank blocks. SecondsLeft prices each
 * block still to come at the average of its kind so far, or, before one of that kind has been
 * timed, at a fixed estimate built from the client's pauses. The renderers and formatters only
 * read the meter.
 */
#include "cli/views/progress_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "cli/views/percent.h"
#include "common/upgrade_types.h"
#include "protocol/cSerialClient1.h"
#include "serial/receive_pump.h"

namespace t42rm::cli {

// --- Meter ---

ProgressMeter::ProgressMeter(std::vector<bool> blankPlan, Clock::TimePoint start)
    : plan_(std::move(blankPlan)),
      start_(start),
      last_(start),
      expected_(static_cast<uint32_t>(plan_.size())) {}

double ProgressMeter::DataBlockEstimate() {
  using C = cSerialClient1;
  // Milliseconds: one send pause, the block header pause, a send pause for each of the
  // kBlockWrites writes (8192 / 1024 = 8), the pauses between them (7), and the reader's settle.
  const int ms = C::kSendPauseMs + C::kBlockHeaderPauseMs + kBlockWrites * C::kSendPauseMs +
                 (kBlockWrites - 1) * C::kBlockWritePauseMs + ReceivePump::kSettleMs;
  return ms / 1000.0;
}

double ProgressMeter::BlankBlockEstimate() {
  return (cSerialClient1::kSendPauseMs + ReceivePump::kSettleMs) / 1000.0;
}

void ProgressMeter::OnBlock(Clock::TimePoint at, uint32_t index, bool blank, bool repeat) {
  // last_ starts at start_, so the first block's time runs from the start of the transfer.
  const double took = std::chrono::duration<double>(at - last_).count();
  last_ = at;
  ++sent_;
  if (repeat) ++repeats_;
  if (blank) {
    ++blanks_;
    blankSeconds_ += took;
    ++blankTimed_;
  } else {
    bytes_ += kBlockSize;
    dataSeconds_ += took;
    ++dataTimed_;
  }
  // The furthest index plus one, so a repeated earlier block never moves progress back; index 95
  // gives 96.
  done_ = std::max(done_, index + 1);
}

int ProgressMeter::Percent() const { return PercentDone(done_, expected_); }

double ProgressMeter::Elapsed(Clock::TimePoint now) const {
  return std::chrono::duration<double>(now - start_).count();
}

double ProgressMeter::BytesPerSecond() const {
  // Zero until a data block has been timed.
  return dataSeconds_ > 0 ? static_cast<double>(bytes_) / dataSeconds_ : 0;
}

double ProgressMeter::SecondsLeft() const {
  const double data = dataTimed_ ? dataSeconds_ / dataTimed_ : DataBlockEstimate();
  const double blank = blankTimed_ ? blankSeconds_ / blankTimed_ : BlankBlockEstimate();
  double left = 0;
  // Blocks past the plan's end are priced as data. With done 96 of 192, all data, at 0.05 s each:
  // 96 × 0.05 = 4.8 s.
  for (uint32_t i = done_; i < expected_; ++i) left += i < plan_.size() && plan_[i] ? blank : data;
  return left;
}

// --- Text ---

std::string FormatBytes(uint64_t bytes) {
  char text[32];
  if (bytes < 1024)
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return text;
}

std::string FormatClock(double seconds) {
  // Rounded to whole seconds and clamped at zero; 3723 gives "1:02:03".
  const long s = std::lround(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

namespace {

std::string Rate(const ProgressMeter& meter) {
  return FormatBytes(static_cast<uint64_t>(meter.BytesPerSecond())) + "/s";
}

std::string BarOf(const ProgressMeter& meter, int width) {
  const uint32_t total = std::max<uint32_t>(meter.Expected(), 1);
  // total is at least 1, so there is no division by zero, and Done is clamped to it, so filled
  // never exceeds width. Width 20 with 96 of 192 gives 10 '#'.
  const int filled = static_cast<int>(uint64_t{std::min(meter.Done(), total)} * width / total);
  // Appended piecewise: GCC 12 at -O3 mistakes `"[" + std::string(...)` for an
  // overlapping copy (-Wrestrict).
  std::string bar;
  bar.reserve(static_cast<size_t>(width) + 2);
  bar += '[';
  bar.append(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '-');
  bar += ']';
  return bar;
}

}  // namespace

std::string RenderBar(const ProgressMeter& meter, int columns) {
  constexpr int kMinBar = 10;
  constexpr int kMaxBar = 50;
  // One column short of the terminal; fewer than 2 columns count as 2.
  const int usable = std::max(columns, 2) - 1;
  char pct[16];
  std::snprintf(pct, sizeof pct, "%3d%%", meter.Percent());
  const std::string count = std::to_string(meter.Done()) + "/" + std::to_string(meter.Expected());
  const std::string left = FormatClock(meter.SecondsLeft()) + " left";
  // From the richest to the barest; the first that fits with a bar of at
  // least kMinBar wins, else the barest without a bar.
  const std::string layouts[] = {
      std::string(" ") + pct + "  " + count + " blocks  " + FormatBytes(meter.BytesSent()) + "  " +
          Rate(meter) + "  " + left,
      std::string(" ") + pct + "  " + count + "  " + Rate(meter) + "  " + left,
      std::string(" ") + pct + "  " + count + "  " + left,
      std::string(" ") + pct + " " + count,
  };
  for (const std::string& text : layouts) {
    // The 2 is the bar's brackets. At 80 columns usable is 79, so a text of 40 leaves 37, and the
    // bar is capped at 50.
    const int room = usable - static_cast<int>(text.size()) - 2;
    if (room >= kMinBar) return BarOf(meter, std::min(room, kMaxBar)) + text;
  }
  for (const std::string& text : layouts) {
    // Without a bar in front, the leading space goes.
    const std::string bare = text.substr(text.find_first_not_of(' '));
    if (static_cast<int>(bare.size()) <= usable) return bare;
  }
  const std::string& barest = layouts[std::size(layouts) - 1];
  // Nothing fits whole, so the barest layout is cut to usable.
  return barest.substr(barest.find_first_not_of(' '), static_cast<size_t>(usable));
}

std::string RenderProgressLine(const ProgressMeter& meter) {
  char text[200];
  std::snprintf(text, sizeof text, "progress %3d%%: block %u of %u, %s sent, %s, about %s left",
                meter.Percent(), meter.Done(), meter.Expected(),
                FormatBytes(meter.BytesSent()).c_str(), Rate(meter).c_str(),
                FormatClock(meter.SecondsLeft()).c_str());
  return text;
}

std::string DescribePadding(uint32_t fileBlocks, uint32_t paddingBlocks) {
  // No padding means no line.
  if (paddingBlocks == 0) return {};
  char text[120];
  std::snprintf(text, sizeof text, "%u block%s zero padding after the image's end, %u %s the image",
                paddingBlocks, paddingBlocks == 1 ? " is" : "s are", fileBlocks,
                fileBlocks == 1 ? "carries" : "carry");
  return text;
}

}  // namespace t42rm::cli
