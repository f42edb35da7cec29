// The meter of a transfer (blocks, bytes, time left) and the texts drawn from
// it: the bar, the 10 % line, sizes and times.
//
// Threads: a meter belongs to the thread that runs the transfer (the user
// thread); nothing here locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"

namespace t42rm::cli {

// Counts the blocks of one transfer and estimates the time left from the plan
// (which blocks are blank) and the time blocks of each kind have taken so far.
class ProgressMeter {
 public:
  // blankPlan: one entry per block the device will ask for, in order.
  ProgressMeter(std::vector<bool> blankPlan, Clock::TimePoint start);

  void SetExpected(uint32_t blocks) { expected_ = blocks; }
  void OnBlock(Clock::TimePoint at, uint32_t index, bool blank, bool repeat);

  uint32_t Expected() const { return expected_; }
  // Blocks up to and including the furthest one sent.
  uint32_t Done() const { return done_; }
  uint32_t Sent() const { return sent_; }  // every block frame, repeats included
  uint32_t Repeats() const { return repeats_; }
  uint32_t Blanks() const { return blanks_; }
  uint64_t BytesSent() const { return bytes_; }  // block data on the wire
  int Percent() const;
  double Elapsed(Clock::TimePoint now) const;
  // The line rate of the data blocks: their bytes over the time they took.
  // Blank blocks are progress without bytes and do not dilute it.
  double BytesPerSecond() const;
  // Seconds until the last block is out; never negative.
  double SecondsLeft() const;

  // What a block costs before one of its kind has been timed: the client's
  // fixed pauses plus the reader's settle before the device's next request.
  static double DataBlockEstimate();
  static double BlankBlockEstimate();

 private:
  std::vector<bool> plan_;
  Clock::TimePoint start_;
  Clock::TimePoint last_;
  uint32_t expected_ = 0;
  uint32_t done_ = 0;
  uint32_t sent_ = 0;
  uint32_t repeats_ = 0;
  uint32_t blanks_ = 0;
  uint64_t bytes_ = 0;
  double dataSeconds_ = 0;
  uint32_t dataTimed_ = 0;
  double blankSeconds_ = 0;
  uint32_t blankTimed_ = 0;
};

std::string FormatBytes(uint64_t bytes);  // "812 B", "32.0 KiB", "1.6 MiB"
std::string FormatClock(double seconds);  // "0:07", "12:30", "1:02:03"

// The bar line for a terminal of that many columns, always shorter than it
// (a line that reaches the last column wraps on some terminals):
// "[########------]  50%  96/192 blocks  32.0 KiB  7.1 KiB/s  0:07 left",
// shorter layouts as the terminal narrows, down to "50% 96/192".
std::string RenderBar(const ProgressMeter& meter, int columns);
// "progress  50%: block 96 of 192, 32.0 KiB sent, 7.1 KiB/s, about 0:07 left"
std::string RenderProgressLine(const ProgressMeter& meter);

// "191 blocks are zero padding after the image's end, 1 carries the image"
// (the `check` line, and the start line of a transfer); empty when no block is
// padding.
std::string DescribePadding(uint32_t fileBlocks, uint32_t paddingBlocks);

}  // namespace t42rm::cli
