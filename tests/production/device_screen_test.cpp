// The batch screen's text for a given terminal width, as a table of cases:
// what a technician sees on a narrow and a wide terminal, with a failed
// device, when all are done, and the station's tally; then the summary table.
#include <gtest/gtest.h>

#include "cli/batch/device_screen.h"
#include "cli/flash/exit_status.h"

namespace t42rm::cli {
namespace {

// Checks the text the batch screen and the end-of-batch summary produce for given devices,
// terminal widths and heights. Devices are built field by field with the port, phase, blocks done
// and expected, exit status and message that the renderers read, with no events applied. A
// parameterised table feeds RenderScreen a device list, a tally and a width and compares every
// line whole. Separate tests give RenderScreen a height to show which devices stay on screen, then
// check RenderSummary's columns and ResultWord's words for each exit status.
DeviceState Device(std::string port, DevicePhase phase, uint32_t done, uint32_t expected,
                   int exitStatus = -1, std::string message = {}) {
  DeviceState d;
  d.port = std::move(port);
  d.phase = phase;
  d.done = done;
  d.expected = expected;
  // -1 by default, the status of a device that has not exited; the running cases leave it so, and
  // ResultWords pairs it with a streaming phase to get running.
  d.exitStatus = exitStatus;
  d.message = std::move(message);
  return d;
}

// One row of the width table: devices and tally go into RenderScreen at width, and lines is the
// exact expected output, device rows first and the tally line last.
struct ScreenCase {
  const char* name;
  std::vector<DeviceState> devices;
  // As the cases show, a leading true selects the station line over the batch total; then come
  // done, failed and elapsed seconds, 75 printing as 1:15 and 3600 as 1:00:00.
  Tally tally;
  int width;
  std::vector<std::string> lines;
};
// Lets GoogleTest name a failing parameter by its case name rather than dumping the bytes of the
// struct.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class Screen : public ::testing::TestWithParam<ScreenCase> {};

// Runs once per ScreenCase in the instantiation below, each under its own name.
TEST_P(Screen, RendersTheLinesForTheWidth) {
  const ScreenCase& c = GetParam();
  const auto lines = RenderScreen(c.devices, c.tally, c.width);
  EXPECT_EQ(lines, c.lines);
  // The bound is strict, so no line reaches the terminal's last column; widths under 20 are
  // checked against 20, as in TinyWidth, where width 5 yields a 19-character row.
  for (const auto& l : lines)
    EXPECT_LT(l.size(), static_cast<size_t>(std::max(c.width, 20))) << "wraps: " << l;
}

// Shared by the Wide and Narrow cases: blocks total 96 + 0 + 12 = 108 of 3 × 192 = 576, and the
// streaming and waiting devices make the 2 running.
const std::vector<DeviceState> kThree = {
    Device("/dev/ttyUSB0", DevicePhase::kStreaming, 96, 192),
    Device("/dev/ttyUSB1", DevicePhase::kWaiting, 0, 192),
    Device("/dev/ttyUSB10", DevicePhase::kFailed, 12, 192, kExitDeviceSilent,
           "no answer from the device for 30 s after block 12 of 192"),
};

// The bar widens with the terminal, 10 cells at 100, 16 at 50, 30 at 80, and partial cells round
// down: 96/192 of 10 gives 5 #, 1/4 of 22 gives 5, 12/192 of 10 gives none. The port column is
// padded to the longest port plus two spaces.
INSTANTIATE_TEST_SUITE_P(
    Batch, Screen,
    ::testing::Values(
        ScreenCase{"Wide",
                   kThree,
                   {false, 0, 1, 75},
                   100,
                   {
                       // The bar gives way to the whole reason.
                       "/dev/ttyUSB0   [#####-----] 96/192 streaming",
                       "/dev/ttyUSB1   [----------]  0/192 waiting",
                       "/dev/ttyUSB10  [----------] 12/192 failed: no answer from the device for "
                       "30 s after block 12 of 192",
                       "total: 3 devices, 0 done, 1 failed, 2 running; blocks 108/576, 1:15",
                   }},
        ScreenCase{"NarrowDropsTheBarAndCuts",
                   kThree,
                   {false, 0, 1, 75},
                   40,
                   {
                       "/dev/ttyUSB0   96/192 streaming",
                       "/dev/ttyUSB1    0/192 waiting",
                       "/dev/ttyUSB10  12/192 failed: no answer",
                       "0 done, 1 failed, 2 running, 1:15",
                   }},
        ScreenCase{"MediumShortBar",
                   {Device("/dev/ttyUSB0", DevicePhase::kStreaming, 48, 192)},
                   {false, 0, 0, 5},
                   50,
                   {
                       "/dev/ttyUSB0  [####------------] 48/192 streaming",
                       "0 done, 0 failed, 1 running, 0:05",
                   }},
        ScreenCase{"LongByIdNameKeepsItsEnd",
                   {Device("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                           DevicePhase::kStreaming, 1, 4)},
                   {false, 0, 0, 3},
                   60,
                   {
                       "...285BI-if00-port0  [#####-----------------] 1/4 streaming",
                       "total: 1 devices, 0 done, 0 failed, 1 running, 0:03",
                   }},
        ScreenCase{"AllDone",
                   {Device("/dev/pts/3", DevicePhase::kDone, 4, 4, 0),
                    Device("/dev/pts/4", DevicePhase::kDone, 4, 4, 0)},
                   {false, 2, 0, 3},
                   80,
                   {
                       "/dev/pts/3    [##############################] 4/4 done",
                       "/dev/pts/4    [##############################] 4/4 done",
                       "total: 2 devices, 2 done, 0 failed, 0 running; blocks 8/8, 0:03",
                   }},
        ScreenCase{"Interrupted",
                   {Device("/dev/pts/3", DevicePhase::kFailed, 2, 4, 130, "interrupted after block 2 of 4")},
                   {false, 0, 0, 3},
                   80,
                   {
                       "/dev/pts/3    [###############---------------] 2/4 interrupted",
                       "total: 1 devices, 0 done, 0 failed, 0 running; blocks 2/4, 0:03",
                   }},
        ScreenCase{"StationTallyWithRate",
                   {Device("/dev/ttyUSB0", DevicePhase::kStreaming, 10, 192)},
                   {true, 12, 1, 3600},
                   100,
                   {
                       "/dev/ttyUSB0  [#-----------------------------] 10/192 streaming",
                       "station: 1 in progress, 12 done, 1 failed, 12.0 per hour, up 1:00:00",
                   }},
        ScreenCase{"StationEmptyNoRateInTheFirstMinute",
                   {},
                   {true, 1, 0, 30},
                   80,
                   {
                       "station: 0 in progress, 1 done, 0 failed, - per hour, up 0:30",
                   }},
        // A by-id name and a message from outside, shown and never obeyed.
        ScreenCase{"ControlBytesInANameAndAMessage",
                   {Device("/dev/x\x1b[2J", DevicePhase::kFailed, 1, 4, 5, "lost\x07\r")},
                   {false, 0, 1, 3},
                   80,
                   {
                       "/dev/x\\x1b[2J  [#######-----------------------] 1/4 failed: lost\\x07\\x0d",
                       "total: 1 devices, 0 done, 1 failed, 0 running; blocks 1/4, 0:03",
                   }},
        // The bar goes before the reason; the port gives up room next; the
        // reason is cut after a whole word, and the total keeps its clock.
        ScreenCase{"SixtyColumnsKeepTheReasonsWordsAndTheClock",
                   {Device("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                           DevicePhase::kFailed, 1, 4, kExitDeviceSilent,
                           "no answer from the device for 30 s after block 1 of 4"),
                    Device("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BJ-if00-port0",
                           DevicePhase::kStreaming, 2, 4)},
                   {false, 0, 1, 75},
                   60,
                   {
                       "...285BI-if00-port0  1/4 failed: no answer from the device",
                       "...285BJ-if00-port0  2/4 streaming",
                       "total: 2 devices, 0 done, 1 failed, 1 running, 1:15",
                   }},
        ScreenCase{"NarrowPortGivesWayToTheReason",
                   {Device("/dev/ttyUSB10", DevicePhase::kFailed, 1, 4, kExitDeviceSilent,
                           "no answer from the device for 30 s after block 1 of 4"),
                    Device("/dev/ttyUSB11", DevicePhase::kStreaming, 2, 4)},
                   {false, 0, 1, 75},
                   32,
                   {
                       "...USB10  1/4 failed: no answer",
                       "...USB11  2/4 streaming",
                       "0 ok 1 failed 1:15",
                   }},
        ScreenCase{"StationNarrowKeepsItsClock",
                   {},
                   {true, 12, 1, 3600},
                   40,
                   {
                       "0 running, 12 done, 1 failed, 1:00:00",
                   }},
        ScreenCase{"TinyWidthIsTakenAsTwenty",
                   {Device("/dev/ttyUSB0", DevicePhase::kWaiting, 0, 4)},
                   {false, 0, 0, 0},
                   5,
                   {
                       "/dev/ttyUSB0  0/4 w",
                       "0 ok 0 failed 0:00",
                   }}));

// No height in the width table, so every device got a row there; here a height caps the rows.
TEST(ScreenHeight, DevicesThatDoNotFitAreCountedRunningOnesFirst) {
  std::vector<DeviceState> devices;
  for (int i = 0; i < 6; ++i)
    devices.push_back(i % 2 ? Device("/dev/ttyUSB" + std::to_string(i), DevicePhase::kDone, 4, 4, 0)
                            : Device("/dev/ttyUSB" + std::to_string(i), DevicePhase::kStreaming, 1, 4));
  // Height 5 leaves three device rows once the more line and the total take two, and all three go
  // to the even-numbered streaming devices.
  const auto lines = RenderScreen(devices, {false, 3, 0, 5}, 40, 5);
  const std::vector<std::string> expected = {
      "/dev/ttyUSB0  [##-------] 1/4 streaming",
      "/dev/ttyUSB2  [##-------] 1/4 streaming",
      "/dev/ttyUSB4  [##-------] 1/4 streaming",
      "... and 3 more",
      "3 done, 0 failed, 3 running, 0:05",
  };
  EXPECT_EQ(lines, expected);
  // Enough rows: every device, in its own order.
  EXPECT_EQ(RenderScreen(devices, {false, 3, 0, 5}, 40, 7).size(), 7u);
  // Height 0 sets no limit: the same seven lines as height 7.
  EXPECT_EQ(RenderScreen(devices, {false, 3, 0, 5}, 40, 0).size(), 7u);
  // At 40 columns the bar has nine cells, full for 4/4; with room for all, the list keeps its
  // given order, so row 1 is the done ttyUSB1.
  EXPECT_EQ(RenderScreen(devices, {false, 3, 0, 5}, 40, 7)[1], "/dev/ttyUSB1  [#########] 4/4 done");
}

// More units than rows: the failed ones stay in sight whatever their place
// in the list, then those running; only done ones are counted in "more".
TEST(ScreenHeight, FailedDevicesStayOnScreenFirst) {
  std::vector<DeviceState> devices;
  for (int i = 0; i < 4; ++i)
    devices.push_back(Device("/dev/ttyUSB" + std::to_string(i), DevicePhase::kDone, 4, 4, 0));
  // The failures are added last, so rows 0 and 1 below show they are moved ahead of the streaming
  // and done devices.
  devices.push_back(Device("/dev/ttyUSB4", DevicePhase::kStreaming, 1, 4));
  devices.push_back(Device("/dev/ttyUSB5", DevicePhase::kFailed, 1, 4, kExitDeviceSilent, "silent"));
  devices.push_back(Device("/dev/ttyUSB6", DevicePhase::kFailed, 2, 4, kExitDeviceLost, "lost"));
  // Six rows hold two failed, one running, one done, the more line for the other three done, and
  // the total.
  const auto lines = RenderScreen(devices, {false, 4, 2, 5}, 60, 6);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].rfind("/dev/ttyUSB5 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("/dev/ttyUSB6 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("/dev/ttyUSB4 ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("/dev/ttyUSB0 ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "... and 3 more");
  // Fewer rows than failures: only failures, every one of the two.
  const auto three = RenderScreen(devices, {false, 4, 2, 5}, 60, 4);
  ASSERT_EQ(three.size(), 4u);
  EXPECT_NE(three[0].find("failed: silent"), std::string::npos) << three[0];
  EXPECT_NE(three[1].find("failed: lost"), std::string::npos) << three[1];
  EXPECT_EQ(three[2], "... and 5 more");
}

TEST(Summary, OneRowPerDeviceWithBlocksCrcAndMessage) {
  DeviceState ok = Device("/dev/pts/3", DevicePhase::kDone, 4, 4, 0);
  // 2.46 s prints rounded to one decimal, as 2.5 s.
  ok.seconds = 2.46;
  ok.dataBlocks = 3;
  ok.blankBlocks = 2;
  ok.repeats = 1;
  // Only a device with a CRC shows it; the two without print - in that column.
  ok.imageCrc = "5b45acd3";
  DeviceState lost = Device("/dev/pts/10", DevicePhase::kFailed, 2, 4, kExitDeviceLost,
                            "device lost after block 2 of 4");
  lost.seconds = 12.0;
  lost.dataBlocks = 2;
  // Status 130 prints as interrupted and its message gains the unfinished: prefix; its seconds and
  // block counts are left unset and print as zeros.
  DeviceState cut = Device("/dev/pts/4", DevicePhase::kFailed, 1, 4, 130, "interrupted after block 1 of 4");
  const auto lines = RenderSummary({ok, lost, cut});
  // The header row plus one row per device, in the order given.
  ASSERT_EQ(lines.size(), 4u);
  // Text to the left, numbers to the right; the message last, unpadded.
  EXPECT_EQ(lines[0], "port         result         time  data  blank  repeated  image CRC  message");
  EXPECT_EQ(lines[1], "/dev/pts/3   done          2.5 s     3      2         1  5b45acd3");
  EXPECT_EQ(lines[2],
            "/dev/pts/10  lost (5)     12.0 s     2      0         0  -          device lost after "
            "block 2 of 4");
  EXPECT_EQ(lines[3],
            "/dev/pts/4   interrupted   0.0 s     0      0         0  -          unfinished: "
            "interrupted after block 1 of 4");
}

TEST(Summary, NamesAndMessagesFromOutsideAreShownAsText) {
  // An OSC title sequence in the port name and a cursor move in the message, neither of which may
  // reach the output as a raw escape byte.
  const auto lines =
      RenderSummary({Device("/dev/\x1b]0;t\x07", DevicePhase::kFailed, 0, 4, 3, "no\x1b[1Aport")});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].find('\x1b'), std::string::npos) << lines[1];
  // Each escaped byte becomes its four-character \x form, widening the port column; status 3 still
  // gets its word, no port (3).
  EXPECT_EQ(lines[1].rfind("/dev/\\x1b]0;t\\x07  no port (3)", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("no\\x1b[1Aport"), std::string::npos) << lines[1];
}

TEST(Summary, ResultWords) {
  struct Case {
    DevicePhase phase;
    int status;
    const char* word;
  };
  // Every failure but 130 shows its status in brackets after a word; 130 is named interrupted with
  // no number, and status 1, having no word of its own, reads failed (1).
  const Case cases[] = {
      {DevicePhase::kStreaming, -1, "running"}, {DevicePhase::kDone, 0, "done"},
      {DevicePhase::kFailed, 2, "refused (2)"}, {DevicePhase::kFailed, 3, "no port (3)"},
      {DevicePhase::kFailed, 4, "silent (4)"},  {DevicePhase::kFailed, 5, "lost (5)"},
      {DevicePhase::kFailed, 130, "interrupted"}, {DevicePhase::kFailed, 1, "failed (1)"},
      {DevicePhase::kFailed, 6, "looping (6)"},
  };
  // Only phase and status vary; the port p and zero blocks are fillers, so the word can come from
  // nothing else.
  for (const auto& c : cases)
    EXPECT_EQ(ResultWord(Device("p", c.phase, 0, 0, c.status)), c.word) << c.status;
}

}  // namespace
}  // namespace t42rm::cli
