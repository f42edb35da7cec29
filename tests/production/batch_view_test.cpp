// What the batch views write: without a terminal a line per event of note
// (start, every 25 %, end); on a terminal the screen redrawn in place over
// the previous one; the summary on stdout at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/batch_view.h"
#include "cli/exit_status.h"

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

}  // namespace
}  // namespace t42rm::cli
