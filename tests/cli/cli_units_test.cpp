// The command line's own logic: the choice of a mode, the time-left estimate
// of the progress meter, the progress texts and views, JSON escaping and the
// messages for a port that cannot be opened or a device that went away.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "cli/batch/device_state.h"
#include "cli/flash/flash_session.h"
#include "cli/flash/image_mode.h"
#include "cli/flash/port_errors.h"
#include "cli/views/progress.h"

namespace t42rm::cli {
namespace {

struct ModeCase {
  const char* path;
  std::optional<UpgradeMode> asked;
  bool force;
  UpgradeMode expected;  // 0: refused
  bool warned;
};

TEST(ChooseMode, ExtensionDecidesAndContradictionsNeedForce) {
  const ModeCase cases[] = {
      {"a/fw.qlb", std::nullopt, false, kModeFirmware, false},
      {"FW.QLB", std::nullopt, false, kModeFirmware, false},
      {"m.exx", std::nullopt, false, kModeModule, false},
      {"c.qlu", std::nullopt, false, kModeChannel, false},
      {"fw.qlb", kModeBootAndFirmware, false, kModeBootAndFirmware, false},
      {"c.qlu", kModeFirmware, false, 0, false},
      {"c.qlu", kModeFirmware, true, kModeFirmware, true},
      {"fw.qlb", kModeModule, false, 0, false},
      {"image.bin", std::nullopt, false, 0, false},
      {"image.bin", std::nullopt, true, 0, false},  // force cannot guess a mode
      {"image.bin", kModeChannel, false, 0, false},
      {"image.bin", kModeChannel, true, kModeChannel, true},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " asked " + (c.asked ? ModeName(*c.asked) : "none") +
                 (c.force ? " forced" : ""));
    const ModeChoice choice = ChooseMode(c.path, c.asked, c.force);
    EXPECT_EQ(choice.mode, c.expected);
    EXPECT_EQ(choice.error.empty(), c.expected != 0);
    EXPECT_EQ(!choice.warning.empty(), c.warned);
  }
}

using std::chrono::milliseconds;

TEST(ProgressMeter, EstimatesFromThePlanAndMeasuredBlockTimes) {
  const Clock::TimePoint t0{};
  // Blocks: data, blank, data, blank, blank.
  ProgressMeter meter({false, true, false, true, true}, t0);
  EXPECT_EQ(meter.Expected(), 5u);
  EXPECT_NEAR(meter.SecondsLeft(),
              2 * ProgressMeter::DataBlockEstimate() + 3 * ProgressMeter::BlankBlockEstimate(),
              1e-9);

  meter.OnBlock(t0 + milliseconds(1000), 0, false, false);
  meter.OnBlock(t0 + milliseconds(1100), 1, true, false);
  // Measured: a data block 1.0 s, a blank one 0.1 s; left: one data, two blank.
  EXPECT_NEAR(meter.SecondsLeft(), 1.0 + 2 * 0.1, 1e-9);
  EXPECT_EQ(meter.Done(), 2u);
  EXPECT_EQ(meter.Percent(), 40);
  EXPECT_EQ(meter.BytesSent(), 8192u);

  // A repeat of block 1 does not move the count back; its bytes count.
  meter.OnBlock(t0 + milliseconds(2300), 0, false, true);
  EXPECT_EQ(meter.Done(), 2u);
  EXPECT_EQ(meter.Sent(), 3u);
  EXPECT_EQ(meter.Repeats(), 1u);
  EXPECT_EQ(meter.BytesSent(), 2u * 8192u);
  EXPECT_NEAR(meter.SecondsLeft(), 1.1 + 2 * 0.1, 1e-9);
  // Two data blocks' bytes over the 2.2 s they took; the blank one's 0.1 s
  // does not count.
  EXPECT_NEAR(meter.BytesPerSecond(), 2 * 8192 / 2.2, 1e-6);

  for (uint32_t i = 2; i < 5; ++i)
    meter.OnBlock(t0 + milliseconds(2400 + 100 * i), i, i != 2, false);
  EXPECT_EQ(meter.Percent(), 100);
  EXPECT_EQ(meter.SecondsLeft(), 0);
}

TEST(ProgressMeter, TheStagedCountWinsOverThePlan) {
  ProgressMeter meter({true, true}, Clock::TimePoint{});
  meter.SetExpected(4);  // blocks beyond the plan are counted as data
  EXPECT_NEAR(meter.SecondsLeft(),
              2 * ProgressMeter::BlankBlockEstimate() + 2 * ProgressMeter::DataBlockEstimate(),
              1e-9);
}

TEST(ProgressMeter, RateIsTheLineRateOfDataBlocksNotDilutedByBlankOnes) {
  // A mostly blank image: 2 data blocks of 1.15 s among 40 blank ones of 60 ms.
  const Clock::TimePoint t0{};
  ProgressMeter meter(std::vector<bool>(42, true), t0);
  Clock::TimePoint at = t0;
  for (uint32_t i = 0; i < 42; ++i) {
    const bool blank = i != 0 && i != 41;
    at += milliseconds(blank ? 60 : 1150);
    meter.OnBlock(at, i, blank, false);
  }
  EXPECT_EQ(meter.BytesSent(), 2u * 8192u);  // blank blocks are progress, not bytes
  EXPECT_NEAR(meter.BytesPerSecond(), 8192 / 1.15, 1e-6);
  EXPECT_EQ(meter.Percent(), 100);
}

// The percentage is rounded down everywhere it is shown: 100 % only once the
// last block is out, whatever the bar, the progress line or a batch's row says.
TEST(ProgressPercent, IsRoundedDownAndReaches100OnlyAtTheEnd) {
  struct Case {
    uint32_t done, expected;
    int percent;
  } cases[] = {
      {199, 200, 99}, {2, 3, 66}, {200, 200, 100}, {1, 200, 0}, {1, 3, 33}, {0, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.expected));
    ProgressMeter meter(std::vector<bool>(c.expected, true), Clock::TimePoint{});
    for (uint32_t i = 0; i < c.done; ++i) meter.OnBlock(Clock::TimePoint{}, i, true, false);
    EXPECT_EQ(meter.Percent(), c.percent);
    char shown[16];
    std::snprintf(shown, sizeof shown, "%3d%%", c.percent);
    EXPECT_NE(RenderProgressLine(meter).find(std::string("progress ") + shown + ":"),
              std::string::npos)
        << RenderProgressLine(meter);
    const std::string bar = RenderBar(meter, 120);
    EXPECT_NE(bar.find(std::string("] ") + shown), std::string::npos) << bar;
    // The bar itself is full only at the end.
    EXPECT_EQ(bar.find('-') == std::string::npos, c.done == c.expected) << bar;

    DeviceState device;
    device.phase = DevicePhase::kStreaming;
    device.done = c.done;
    device.expected = c.expected;
    EXPECT_EQ(device.Percent(), c.percent);
  }
}

// A meter half way through a firmware upgrade: 96 of 192 blocks, 4 of them
// data blocks of 1 s, the rest blank blocks of 0.1 s.
ProgressMeter HalfWay() {
  const Clock::TimePoint t0{};
  ProgressMeter meter(std::vector<bool>(192, true), t0);
  Clock::TimePoint at = t0;
  for (uint32_t i = 0; i < 96; ++i) {
    const bool blank = i >= 4;
    at += milliseconds(blank ? 100 : 1000);
    meter.OnBlock(at, i, blank, false);
  }
  return meter;
}

TEST(ProgressText, BarFitsTheTerminalWidth) {
  const ProgressMeter meter = HalfWay();
  struct Case {
    int columns;
    std::string expected;
  };
  const std::string bar50 = "[" + std::string(25, '#') + std::string(25, '-') + "]";
  const Case cases[] = {
      {200, bar50 + "  50%  96/192 blocks  32.0 KiB  8.0 KiB/s  0:10 left"},
      {80, "[############-------------]  50%  96/192 blocks  32.0 KiB  8.0 KiB/s  0:10 left"},
      // Narrower terminals drop the byte count, then the rate, then the time
      // left, before they give up the bar.
      {60, "[###########-----------]  50%  96/192  8.0 KiB/s  0:10 left"},
      {40, "[######-------]  50%  96/192  0:10 left"},
      {30, "[#######--------]  50% 96/192"},
      {20, "50% 96/192"},
      {6, "50% 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("columns " + std::to_string(c.columns));
    const std::string line = RenderBar(meter, c.columns);
    // Never to the last column: a terminal wraps such a line.
    EXPECT_LT(static_cast<int>(line.size()), c.columns);
    EXPECT_EQ(line, c.expected);
  }
  EXPECT_EQ(RenderProgressLine(meter),
            "progress  50%: block 96 of 192, 32.0 KiB sent, 8.0 KiB/s, about 0:10 left");
  EXPECT_EQ(FormatClock(3725), "1:02:05");
  EXPECT_EQ(FormatBytes(1536 * 1024), "1.5 MiB");
}

// What a view wrote to its console's stderr (or stdout), read back.
class CapturedConsole {
 public:
  CapturedConsole() : out_(std::tmpfile()), err_(std::tmpfile()) {
    console.out = out_;
    console.err = err_;
  }
  ~CapturedConsole() {
    std::fclose(out_);
    std::fclose(err_);
  }
  static std::string Read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
    return text;
  }
  std::string Err() const { return Read(err_); }
  Console console;

 private:
  std::FILE* out_;
  std::FILE* err_;
};

void RunFewBlocks(ProgressView& view, ProgressMeter& meter) {
  view.Begin({"/dev/ttyUSB0", "fw.qlb", kModeFirmware, 1000, 4, 4});
  for (uint32_t i = 0; i < 4; ++i) {
    meter.OnBlock(Clock::TimePoint{} + milliseconds(1000 * (i + 1)), i, false, false);
    view.Block({0, i, false, false, 0}, meter);
  }
}

TEST(ProgressViews, DumbTerminalGetsPlainLinesWithoutCursorControl) {
  CapturedConsole c;
  c.console.errIsTerminal = true;
  c.console.dumbTerminal = true;
  ProgressMeter meter(std::vector<bool>(4, false), Clock::TimePoint{});
  const auto view = MakeView(ViewKind::kAuto, c.console);
  RunFewBlocks(*view, meter);
  const std::string err = c.Err();
  EXPECT_NE(err.find("progress  25%: block 1 of 4"), std::string::npos) << err;
  EXPECT_NE(err.find("progress 100%: block 4 of 4"), std::string::npos) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

TEST(ProgressViews, BarFollowsTheTerminalWhenItIsResized) {
  CapturedConsole c;
  c.console.errIsTerminal = true;
  int columns = 100;
  c.console.columns = [&columns] { return columns; };
  ProgressMeter meter(std::vector<bool>(4, false), Clock::TimePoint{});
  const auto view = MakeView(ViewKind::kAuto, c.console);
  view->Begin({"/dev/ttyUSB0", "fw.qlb", kModeFirmware, 1000, 4, 4});
  meter.OnBlock(Clock::TimePoint{} + milliseconds(1000), 0, false, false);
  view->Block({0, 0, false, false, 0}, meter);
  const size_t wide = c.Err().size();
  columns = 30;  // the wide bar now spans rows: they are cleared first
  view->Tick(meter);
  const std::string narrow = c.Err().substr(wide);
  EXPECT_EQ(narrow.rfind("\r\x1b[K\x1b[A\x1b[K", 0), 0u) << narrow;
  const std::string line = narrow.substr(narrow.rfind("\x1b[K") + 3);
  EXPECT_LT(line.size(), 30u) << line;
  columns = 60;  // wider again: nothing above to clear
  const size_t before = c.Err().size();
  view->Tick(meter);
  const std::string wider = c.Err().substr(before);
  EXPECT_EQ(wider.find("\x1b[A"), std::string::npos) << wider;
}

TEST(ProgressViews, JsonViewNoticesAClosedOutput) {
  std::FILE* full = std::fopen("/dev/full", "w");  // every write fails
  ASSERT_NE(full, nullptr);
  Console console;
  console.out = full;
  console.err = std::tmpfile();
  const auto view = MakeView(ViewKind::kJson, console);
  EXPECT_FALSE(console.outputClosed->load());
  view->StartFrameSent(kModeFirmware, 100);
  EXPECT_TRUE(console.outputClosed->load());
  std::fclose(full);
  std::fclose(console.err);
}

TEST(PortMessages, PermissionAdviceNamesAGroupOnlyWhenJoiningItHelps) {
  struct Case {
    const char* name;
    DeviceAccess access;
    const char* expected;
  };
  const Case cases[] = {
      {"group may read and write", {true, "root", "dialout", true, true, false},
       "; the device belongs to group 'dialout', whose members may use it: add your user to it "
       "(sudo usermod -aG dialout $USER) and log in again"},
      {"owner only", {true, "root", "dialout", true, false, false},
       "; only its owner 'root' may read and write it; ask an administrator for a udev rule that "
       "gives your user access (see README)"},
      {"root's group is never suggested", {true, "root", "root", true, true, false},
       "; only its owner 'root' and members of group 'root' may read and write it; ask an "
       "administrator for a udev rule that gives your user access (see README)"},
      {"group may only read", {true, "tech", "uucp", true, false, false},
       "; only its owner 'tech' may read and write it; ask an administrator for a udev rule that "
       "gives your user access (see README)"},
      {"no one", {true, "root", "dialout", false, false, false},
       "; nobody may read and write it (mode without read and write); ask an administrator for a "
       "udev rule that gives your user access (see README)"},
      {"status unknown", {}, "; your user needs read and write access to the device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PermissionAdvice(c.access), c.expected);
  }
}

TEST(PortMessages, DeviceLostSpeaksToTheUserFirst) {
  EXPECT_EQ(DeviceLostMessage("after block 3 of 40", "FIONREAD /dev/pts/2: Input/output error"),
            "the device stopped answering and the line hung up after block 3 of 40: cable "
            "unplugged or device powered off? (FIONREAD /dev/pts/2: Input/output error)");
  EXPECT_EQ(DeviceLostMessage("after the start frame", ""),
            "the device stopped answering and the line hung up after the start frame: cable "
            "unplugged or device powered off?");
  // Cut while a block was written: the line is known to have gone then.
  EXPECT_EQ(DeviceLostMessage("during block 2 of 3", "write /dev/ttyUSB0: Input/output error"),
            "the device went away during block 2 of 3: cable unplugged or device powered off? "
            "(write /dev/ttyUSB0: Input/output error)");
}

TEST(TraceLines, ReceivedFramesAreNamedByTheirCode) {
  FrameHeader h;
  h.wCode = kCodeDevNextBlock;
  h.wStatus = 192;
  EXPECT_EQ(ReceivedFrameLine(h),
            "Recv[DevNextBlock-Header]: code 0x1021, status 0xc0, length 0x0, param 0x0");
  h = FrameHeader{};
  h.wCode = 0x7777;
  h.wLength = 1;
  h.wParam = 2;
  EXPECT_EQ(ReceivedFrameLine(h),
            "Recv[Unknown-Header]: code 0x7777, status 0x0, length 0x1, param 0x2");
}

}  // namespace
}  // namespace t42rm::cli
