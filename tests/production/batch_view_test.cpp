// What the batch views write: without a terminal a line per event of note
// (start, every 25 %, end); on a terminal the screen redrawn in place over
// the previous one; the summary on stdout at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/batch/batch_view.h"
#include "cli/flash/exit_status.h"

namespace t42rm::cli {
namespace {

// Everything written to a stream so far, read back from its start.
std::string ReadBack(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

// stdout and stderr of a view, each a temporary file read back.
class Captured {
 public:
  Captured() : out_(std::tmpfile()), err_(std::tmpfile()) {}
  ~Captured() {
    std::fclose(out_);
    std::fclose(err_);
  }
  Console console(bool terminal) const {
    Console c;
    c.out = out_;
    c.err = err_;
    c.errIsTerminal = terminal;
    return c;
  }
  std::string Out() const { return ReadBack(out_); }
  std::string Err() const { return ReadBack(err_); }

 private:
  std::FILE* out_;
  std::FILE* err_;
};

events::FlashEvent Event(const std::string& text) { return *events::ParseFlashEvent(text); }

// Feeds the events of an upgrade of eight blocks to a view.
void Upgrade(BatchView& view, DeviceState& d) {
  view.Started(d);
  for (uint32_t done = 1; done <= 8; ++done) {
    const std::string line = R"({"event":"block","blank":false,"repeat":false,"done":)" +
                             std::to_string(done) + R"(,"expected":8})";
    const events::FlashEvent e = Event(line);
    ApplyEvent(d, e);
    view.Output(d, line, &e);
  }
  const std::string fin = R"({"event":"finished","exit":0,"crc":"0badcafe","seconds":9.5})";
  const events::FlashEvent e = Event(fin);
  ApplyEvent(d, e);
  view.Output(d, fin, &e);
  ApplyExit(d, 0, 0, "");
  d.seconds = 9.5;
  view.Ended(d);
}

TEST(LinesView, StartEveryQuarterAndEnd) {
  Captured io;
  auto view = MakeBatchView(ViewKind::kAuto, io.console(false), {});
  DeviceState d;
  d.port = "/dev/ttyUSB0";
  Upgrade(*view, d);
  EXPECT_EQ(io.Err(),
            "/dev/ttyUSB0: started\n"
            "/dev/ttyUSB0: 25 % (block 2 of 8)\n"
            "/dev/ttyUSB0: 50 % (block 4 of 8)\n"
            "/dev/ttyUSB0: 75 % (block 6 of 8)\n"
            "/dev/ttyUSB0: done in 9.5 s; image CRC-32 0badcafe\n");
  view->Summary({d}, {false, 1, 0, 10}, 0);
  const std::string out = io.Out();
  EXPECT_NE(out.find("/dev/ttyUSB0  done"), std::string::npos) << out;
  EXPECT_NE(out.find("batch ended: 1 done, 0 failed in 0:10; exit status 0"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("failed:"), std::string::npos) << out;
}

TEST(ScreenView, RedrawsInPlaceOverThePreviousScreen) {
  Captured io;
  auto view = MakeBatchView(ViewKind::kAuto, io.console(true), {[] { return 60; }, [] { return 24; }});
  DeviceState a, b;
  a.port = "/dev/ttyUSB0";
  b.port = "/dev/ttyUSB1";
  view->Show({a, b}, {false, 0, 0, 1});
  const std::string first = io.Err();
  // Two device lines and the total line, none above them to go back over.
  EXPECT_EQ(first.find("\x1b["), first.find("\x1b[K"));
  const std::string second = [&] {
    view->Show({a}, {false, 0, 0, 2});
    return io.Err().substr(first.size());
  }();
  // Back up over the three lines drawn, rewrite, clear what the shorter screen left.
  EXPECT_EQ(second.rfind("\x1b[3A", 0), 0u) << second;
  EXPECT_NE(second.find("/dev/ttyUSB0"), std::string::npos);
  EXPECT_EQ(second.find("/dev/ttyUSB1"), std::string::npos);
  EXPECT_EQ(second.substr(second.size() - 3), "\x1b[J");
  view->Note("t42rm-upgrade: a note");
  const std::string third = io.Err().substr(first.size() + second.size());
  // The note erases the screen (two lines now) before it is printed.
  EXPECT_EQ(third, "\x1b[2A\r\x1b[Jt42rm-upgrade: a note\n");
}

TEST(QuietView, OnlyTheSummaryAndFailures) {
  Captured io;
  auto view = MakeBatchView(ViewKind::kQuiet, io.console(false), {});
  DeviceState d;
  d.port = "/dev/ttyUSB0";
  Upgrade(*view, d);
  EXPECT_EQ(io.Err(), "");
  DeviceState lost;
  lost.port = "/dev/ttyUSB1";
  ApplyExit(lost, kExitDeviceLost, 0, "device lost after block 3 of 8");
  view->Summary({d, lost}, {false, 1, 1, 10}, kExitDeviceLost);
  const std::string out = io.Out();
  EXPECT_NE(out.find("failed: /dev/ttyUSB1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("exit status 5"), std::string::npos) << out;
}

// Every state a device can be in at the end of a batch, what it counts as,
// and how the summary names it: interrupted is unfinished, never failed.
TEST(DeviceOutcome, EachStateAndHowTheSummaryNamesIt) {
  struct Case {
    const char* port;
    std::vector<std::string> events;
    bool exited;
    int exitCode;
    int signal;
    DeviceOutcome outcome;
    const char* result;  // the summary's result column
  };
  const Case cases[] = {
      {"waiting", {}, false, 0, 0, DeviceOutcome::kRunning, "running"},
      {"streaming", {R"({"event":"block","done":1,"expected":4})"}, false, 0, 0,
       DeviceOutcome::kRunning, "running"},
      {"done", {R"({"event":"finished","exit":0,"crc":"5b45acd3"})"}, true, 0, 0,
       DeviceOutcome::kDone, "done"},
      // The overall CRC went before a Ctrl-C caught the process: upgraded.
      {"done-then-ctrl-c", {R"({"event":"finished","exit":0,"crc":"5b45acd3"})"}, true, -1, 2,
       DeviceOutcome::kDone, "done"},
      {"refused", {R"({"event":"failed","exit":2,"message":"image refused"})"}, true, 2, 0,
       DeviceOutcome::kFailed, "refused (2)"},
      {"silent", {R"({"event":"failed","exit":4,"message":"no answer"})"}, true, 4, 0,
       DeviceOutcome::kFailed, "silent (4)"},
      {"crashed", {R"({"event":"block","done":1,"expected":4})"}, true, -1, 11,
       DeviceOutcome::kFailed, "lost (5)"},
      {"no-result", {}, true, 0, 0, DeviceOutcome::kFailed, "lost (5)"},
      {"interrupted", {R"({"event":"failed","exit":130,"message":"interrupted at block 1"})"},
       true, 130, 0, DeviceOutcome::kUnfinished, "interrupted"},
      {"output-closed", {}, true, kExitOutputClosed, 0, DeviceOutcome::kUnfinished,
       "interrupted"},
      {"terminated", {}, true, 143, 0, DeviceOutcome::kUnfinished, "interrupted"},
  };
  std::vector<DeviceState> devices;
  for (const auto& c : cases) {
    DeviceState d;
    d.port = c.port;
    for (const auto& e : c.events) ApplyEvent(d, Event(e));
    if (c.exited) ApplyExit(d, c.exitCode, c.signal, "");
    EXPECT_EQ(d.Outcome(), c.outcome) << c.port;
    EXPECT_EQ(ResultWord(d), c.result) << c.port;
    devices.push_back(d);
  }

  Captured io;
  auto view = MakeBatchView(ViewKind::kQuiet, io.console(false), {});
  view->Summary(devices, {false, 2, 4, 10}, 130);
  const std::string out = io.Out();
  EXPECT_NE(out.find("batch ended: 2 done, 4 failed, 5 unfinished in 0:10; exit status 130\n"
                     "failed: refused silent crashed no-result\n"
                     "unfinished: waiting streaming interrupted output-closed terminated\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  unfinished: interrupted at block 1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("unfinished: image refused"), std::string::npos) << out;
}

// stdout closed under the batch (`flash --ports ... | head -3`): writes to it
// fail (/dev/full fails every write as a closed pipe does). A view whose
// events go there reports it at once, so the batch stops; a view that writes
// only its summary there loses the table, and the outcome goes to stderr.
TEST(BatchViews, ClosedOutputIsReportedAndTheOutcomeGoesToStderr) {
  struct Case {
    ViewKind kind;
    bool closedByEvents;  // found while the devices run, not at the summary
    const char* notice;
  };
  const Case cases[] = {
      {ViewKind::kJson, true,
       "t42rm-upgrade: standard output closed (the reader of the pipe ended): stopping every "
       "device at the next frame boundary\n"},
      {ViewKind::kAuto, false, "t42rm-upgrade: standard output closed: the summary was not written\n"},
      {ViewKind::kQuiet, false,
       "t42rm-upgrade: standard output closed: the summary was not written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::FILE* err = std::tmpfile();
    Console console;
    console.out = full;
    console.err = err;
    auto view = MakeBatchView(c.kind, console, {});
    DeviceState d;
    d.port = "/dev/ttyUSB0";
    Upgrade(*view, d);
    EXPECT_EQ(view->OutputClosed(), c.closedByEvents);
    DeviceState lost;
    lost.port = "/dev/ttyUSB1";
    ApplyExit(lost, kExitDeviceLost, 0, "device lost after block 3 of 8");
    view->Summary({d, lost}, {false, 1, 1, 10}, kExitDeviceLost);
    EXPECT_TRUE(view->OutputClosed());

    const std::string text = ReadBack(err);
    // Said once, however many writes failed after it.
    const size_t at = text.find(c.notice);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(c.notice, at + 1), std::string::npos) << text;
    EXPECT_NE(text.find("batch ended: 1 done, 1 failed in 0:10; exit status 5\n", at),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("failed: /dev/ttyUSB1\n", at), std::string::npos) << text;
    std::fclose(full);
    std::fclose(err);
  }
}

// A device that ended: done, or failed with exitStatus.
DeviceState EndedAs(std::string port, int exitStatus, std::string message = {}) {
  DeviceState d;
  d.port = std::move(port);
  d.phase = exitStatus == kExitDone ? DevicePhase::kDone : DevicePhase::kFailed;
  d.exitStatus = exitStatus;
  d.message = std::move(message);
  return d;
}

TEST(Bell, RingsOnceForAFailedUnitOnATerminalOnly) {
  struct Case {
    const char* name;
    ViewKind kind;
    bool terminal;
    bool dumb;
    bool bell;
  };
  const Case cases[] = {
      {"screen", ViewKind::kAuto, true, false, true},
      {"dumb terminal", ViewKind::kAuto, true, true, true},
      {"pipe", ViewKind::kAuto, false, false, false},
      {"--quiet", ViewKind::kQuiet, true, false, false},
      {"--json", ViewKind::kJson, true, false, false},
  };
  for (const Case& c : cases) {
    Captured io;
    Console console = io.console(c.terminal);
    console.dumbTerminal = c.dumb;
    auto view = MakeBatchView(c.kind, console, {[] { return 80; }, [] { return 24; }});
    view->Ended(EndedAs("/dev/ttyUSB0", kExitDone));
    view->Ended(EndedAs("/dev/ttyUSB1", kExitInterruptBase + 2, "interrupted"));
    EXPECT_EQ(io.Err().find('\a'), std::string::npos) << c.name << ": no failure yet";
    view->Ended(EndedAs("/dev/ttyUSB2", kExitDeviceLost, "hung up"));
    const std::string text = io.Err() + io.Out();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\a'), c.bell ? 1 : 0) << c.name;
  }
}

TEST(ScreenView, ColourFollowsTheConsoleAndTheRerunCommandGoesToStdout) {
  for (const bool colour : {false, true}) {
    Captured io;
    Console console = io.console(true);
    console.errColour = colour;
    console.outColour = colour;
    auto view = MakeBatchView(ViewKind::kAuto, console, {[] { return 80; }, [] { return 24; }});
    const std::vector<DeviceState> devices = {EndedAs("/dev/ttyUSB0", kExitDone),
                                              EndedAs("/dev/ttyUSB1", kExitDeviceLost, "hung up")};
    view->Show(devices, {false, 1, 1, 5});
    view->Summary(devices, {false, 1, 1, 5}, kExitDeviceLost);
    view->Rerun("t42rm-upgrade flash --ports /dev/ttyUSB1 image.qlu");
    const std::string e = io.Err(), o = io.Out();
    EXPECT_EQ(e.find("\x1b[31m") != std::string::npos, colour) << e;
    EXPECT_EQ(o.find("\x1b[32m") != std::string::npos, colour) << o;
    EXPECT_NE(o.find("to run the ports not upgraded again:\n  t42rm-upgrade flash --ports "
                     "/dev/ttyUSB1 image.qlu\n"),
              std::string::npos)
        << o;
  }
}

}  // namespace
}  // namespace t42rm::cli
