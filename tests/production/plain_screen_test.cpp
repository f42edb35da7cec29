// What makes the bench's screen plain to an operator: colour only where a
// person reads a terminal that shows it, slot labels in place of long port
// names; and the options and the command that shape a batch: --retries,
// --jobs, --slot-label, the command that runs the ports not upgraded again.
// The bell and the views' colour: batch_view_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "cli/batch/batch_limits.h"
#include "cli/batch/device_screen.h"
#include "cli/batch/rerun_command.h"
#include "cli/batch/slot_labels.h"
#include "cli/flash/exit_status.h"
#include "cli/views/colour.h"

namespace t42rm::cli {
namespace {

constexpr const char* kRed = "\x1b[31m";
constexpr const char* kGreen = "\x1b[32m";

// The table pins the rule ColourWanted keeps: colour only on a terminal, with NO_COLOR null or
// empty, and TERM set, non-empty and not "dumb". So NO_COLOR="0" still turns colour off, while an
// empty NO_COLOR counts as unset.
TEST(Colour, OnlyOnATerminalThatShowsItAndUnlessNoColorIsSet) {
  struct Case {
    const char* name;
    bool terminal;
    const char* noColor;
    const char* term;
    bool colour;
  };
  const Case cases[] = {
      {"terminal", true, nullptr, "xterm-256color", true},
      {"pipe or file", false, nullptr, "xterm-256color", false},
      {"NO_COLOR=1", true, "1", "xterm", false},
      {"NO_COLOR set to anything", true, "0", "xterm", false},
      {"NO_COLOR empty counts as unset", true, "", "xterm", true},
      {"TERM=dumb", true, nullptr, "dumb", false},
      {"TERM unset", true, nullptr, nullptr, false},
      {"TERM empty", true, nullptr, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ColourWanted(c.terminal, c.noColor, c.term), c.colour) << c.name;
}

// Builds a finished unit out of 4 blocks. kExitDone gives kDone with all 4 blocks and exit status
// 0. Any other status gives kFailed after 1 block, carrying that status and the message.
DeviceState Ended(std::string port, int exitStatus, std::string message = {}) {
  DeviceState d;
  d.port = std::move(port);
  d.expected = 4;
  if (exitStatus == kExitDone) {
    d.phase = DevicePhase::kDone;
    d.done = 4;
    d.exitStatus = 0;
  } else {
    d.done = 1;
    d.phase = DevicePhase::kFailed;
    d.exitStatus = exitStatus;
    d.message = std::move(message);
  }
  return d;
}

// Removes each span from ESC through the next 'm', which covers SGR sequences such as "\x1b[31m"
// and the reset "\x1b[0m". What is left can then be compared with the uncoloured rendering.
std::string WithoutEscapes(std::string text) {
  for (size_t at; (at = text.find('\x1b')) != std::string::npos;)
    text.erase(at, text.find('m', at) - at + 1);
  return text;
}

TEST(ScreenColour, FailedRedDoneGreenAndTheWidthIsTheSameAsWithout) {
  const std::vector<DeviceState> devices = {
      Ended("/dev/ttyUSB0", kExitDone),
      Ended("/dev/ttyUSB1", kExitDeviceSilent, "no answer from the device for 30 s"),
      Ended("/dev/ttyUSB2", kExitInterruptBase + 2, "interrupted"),
  };
  // Each width is tried because the stripped coloured lines must equal the plain ones exactly.
  // This shows that colour adds no visible width and does not change how a line is cut.
  for (const int width : {40, 60, 100}) {
    SCOPED_TRACE(width);
    const auto plain = RenderScreen(devices, {false, 1, 1, 5}, width);
    // Only the trailing colour flag differs from the plain call; the extra 0 fills the parameter
    // that comes before it.
    const auto coloured = RenderScreen(devices, {false, 1, 1, 5}, width, 0, true);
    ASSERT_EQ(plain.size(), coloured.size());
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(WithoutEscapes(coloured[i]), plain[i]);
    EXPECT_NE(coloured[0].find(std::string(kGreen) + "done"), std::string::npos) << coloured[0];
    EXPECT_NE(coloured[1].find(std::string(kRed) + "failed: no answer"), std::string::npos)
        << coloured[1];
    // An interruption is the user's own doing: not painted as a failure.
    EXPECT_EQ(coloured[2], plain[2]);
    for (const auto& l : plain) EXPECT_EQ(l.find('\x1b'), std::string::npos);
  }
}

TEST(SummaryColour, TheResultWordOnlyAndNothingWithoutColour) {
  const std::vector<DeviceState> devices = {Ended("/dev/ttyUSB0", kExitDone),
                                            Ended("/dev/ttyUSB1", kExitDeviceLost, "hung up")};
  // The summary is a header plus one row per unit, so 2 units give 3 lines. The header stays
  // uncoloured.
  const auto plain = RenderSummary(devices);
  const auto coloured = RenderSummary(devices, true);
  for (const auto& l : plain) EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
  ASSERT_EQ(coloured.size(), 3u);
  EXPECT_EQ(coloured[0], plain[0]);
  // The reset right after the word shows that only the result word is painted, not the whole row.
  EXPECT_NE(coloured[1].find(std::string(kGreen) + "done" + "\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured[2].find(std::string(kRed) + "lost (5)" + "\x1b[0m"), std::string::npos);
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(WithoutEscapes(coloured[i]), plain[i]);
}

TEST(SlotLabels, ShownInsteadOfTheLongPortAndAColumnInTheSummary) {
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  DeviceState labelled = Ended(byId, kExitDeviceSilent, "no answer from the device for 30 s");
  labelled.label = "bay 3";
  // A unit that never started, so its row keeps the raw port name and no label.
  DeviceState other;
  other.port = "/dev/ttyUSB7";
  other.expected = 4;
  const std::string reason = "failed: no answer from the device for 30 s";
  const auto lines = RenderScreen({labelled, other}, {false, 0, 1, 3}, 72);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("bay 3  ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].find("FTDI"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(reason), std::string::npos) << lines[0];
  // Without it the by-id path shows only its end.
  labelled.label.clear();
  EXPECT_EQ(RenderScreen({labelled, other}, {false, 0, 1, 3}, 72)[0].rfind("...", 0), 0u);
  labelled.label = "bay 3";
  EXPECT_EQ(lines[1].rfind("/dev/ttyUSB7", 0), 0u) << lines[1];

  const auto summary = RenderSummary({labelled, other});
  // Once any unit has a label, the summary gains a "slot" column. Unlabelled rows show "-" in that
  // column, and labelled rows keep the full by-id path.
  EXPECT_EQ(summary[0].rfind("slot   port", 0), 0u) << summary[0];
  EXPECT_EQ(summary[1].rfind("bay 3  " + byId, 0), 0u) << summary[1];
  EXPECT_EQ(summary[2].rfind("-      /dev/ttyUSB7", 0), 0u) << summary[2];
  // Without labels the table keeps its old columns.
  EXPECT_EQ(RenderSummary({other})[0].rfind("port", 0), 0u);
}

TEST(SlotLabels, ParsedByDeviceSoThatALinkAndItsTargetShareOne) {
  // Stands in for link resolution: only the by-id name maps to /dev/ttyUSB0, and every other name
  // maps to itself.
  const auto deviceOf = [](const std::string& p) {
    return p == "/dev/serial/by-id/usb-A" ? std::string("/dev/ttyUSB0") : p;
  };
  std::string error;
  const auto labels =
      SlotLabels::Parse({"/dev/serial/by-id/usb-A=bay 1", "COM4=bay=4"}, deviceOf, error);
  ASSERT_TRUE(labels) << error;
  EXPECT_EQ(labels->Of("/dev/ttyUSB0"), "bay 1");
  EXPECT_EQ(labels->Of("/dev/serial/by-id/usb-A"), "bay 1");
  EXPECT_EQ(labels->Of("COM4"), "bay=4");
  EXPECT_EQ(labels->Of("COM5"), "");
  // These are refused: no '=', an empty port, an empty label, and two labels that resolve to the
  // same device. Each error names --slot-label.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"COM4"}, {"=bay"}, {"COM4="},
        {"/dev/ttyUSB0=one", "/dev/serial/by-id/usb-A=two"}}) {
    error.clear();
    EXPECT_FALSE(SlotLabels::Parse(wrong, deviceOf, error)) << wrong.front();
    EXPECT_NE(error.find("--slot-label"), std::string::npos) << error;
  }
}

TEST(BatchLimits, WholeNumbersInRangeAndHostileValuesRefused) {
  struct Case {
    const char* retries;
    const char* jobs;
    bool ok;
  };
  // Accepted values are retries 0 to 10 and jobs 1 to 1000, written as plain digits; empty means
  // 0. Signs, spaces, exponents, fractions, nan, inf and values beyond int range are all refused.
  const Case cases[] = {
      {"", "", true},      {"0", "1", true},     {"10", "1000", true}, {"11", "", false},
      {"-1", "", false},   {"nan", "", false},   {"1e3", "", false},   {" 2", "", false},
      {"", "0", false},    {"", "-4", false},    {"", "1001", false},  {"", "99999999999", false},
      {"", "inf", false},  {"2.5", "", false},
  };
  for (const Case& c : cases) {
    BatchOptions o;
    // Starting from 7 shows both that success overwrites the limits and that a refusal leaves them
    // as they were.
    o.limits = {7, 7};
    const auto error = ApplyBatchLimits({c.retries, c.jobs, {}}, o);
    EXPECT_EQ(!error, c.ok) << c.retries << " / " << c.jobs;
    if (c.ok) {
      EXPECT_EQ(o.limits.retries, *c.retries ? std::stoi(c.retries) : 0);
      EXPECT_EQ(o.limits.jobs, *c.jobs ? std::stoi(c.jobs) : 0);
    } else {
      EXPECT_EQ(o.limits.jobs, 7) << "left as it was";
      // The expected option is chosen the way the table is laid out. A non-empty retries other
      // than "0" is the bad one, as in {"11", ""}; otherwise jobs is, as in {"", "0"}.
      EXPECT_NE(error->find(*c.retries && std::string(c.retries) != "0" ? "--retries" : "--jobs"),
                std::string::npos)
          << *error;
    }
  }
}

TEST(Retryable, OnlyASilentOrLostUnit) {
  EXPECT_TRUE(Retryable(kExitDeviceSilent));
  EXPECT_TRUE(Retryable(kExitDeviceLost));
  for (const int s : std::initializer_list<int>{kExitDone, kExitUsage, kExitImageRefused, kExitPortFailed,
                      kExitDeviceLooping, kExitInterruptBase + 2, kExitOutputClosed})
    EXPECT_FALSE(Retryable(s)) << s;
}

TEST(RerunCommand, TheFailedPortsInOneOptionAndEveryWordQuotedForTheShell) {
  const std::vector<std::string> args = {
      "/opt/t42rm/bin/t42rm-upgrade", "flash", "--port", "/dev/ttyUSB0", "--ports=/dev/ttyUSB1,/dev/ttyUSB2",
      "--timeout", "5", "--log", "shift 1's.log", "--summary", "shift.csv", "--ports", "/dev/ttyUSB3",
      "--summary=b.csv", "--", "--port"};
  // Every --port, --ports and --summary form is dropped, whether the value is separate or joined
  // with '='. Words after "--" are kept as they are, so the trailing "--port" stays.
  const auto words = WithoutPortOptions(args);
  EXPECT_EQ(words, (std::vector<std::string>{"/opt/t42rm/bin/t42rm-upgrade", "flash", "--timeout",
                                             "5", "--log", "shift 1's.log", "--", "--port"}));
  // The rerun puts the ports after the first two words. A port with a comma goes in its own
  // --port, since --ports splits on commas.
  EXPECT_EQ(RerunCommand(words, {"/dev/ttyUSB1", "/dev/serial/by-id/usb-FTDI a,b"}),
            "/opt/t42rm/bin/t42rm-upgrade flash --ports /dev/ttyUSB1 --port "
            "'/dev/serial/by-id/usb-FTDI a,b' --timeout 5 --log 'shift 1'\\''s.log' -- --port");
  // ShellQuote leaves plain words bare and wraps anything else in single quotes. An empty word
  // becomes '', and a quote inside becomes '\''.
  EXPECT_EQ(ShellQuote(""), "''");
  EXPECT_EQ(ShellQuote("$(reboot)"), "'$(reboot)'");
  EXPECT_EQ(ShellQuote("COM3"), "COM3");
}

}  // namespace
}  // namespace t42rm::cli
