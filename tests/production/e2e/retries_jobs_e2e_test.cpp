// --retries and --jobs as a user runs them: t42rm-upgrade against simulated
// units on pseudo-terminals. A slot is a link in a temporary folder, so that
// the test can put a fresh unit into it, as an operator re-seats one.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "tests/cli/json_fields.h"
#include "cli/batch/multi_flash.h"
#include "common/upgrade_types.h"
#include "tests/cli/cli_test_support.h"
#include "tests/production/e2e/production_e2e_support.h"

namespace t42rm::clitest {
namespace {

namespace fs = std::filesystem;

// Points the slot's link at port in one step (never a moment without it).
void Seat(const fs::path& slot, const std::string& port) {
  const fs::path next = slot.string() + ".next";
  fs::remove(next);
  fs::create_symlink(port, next);
  fs::rename(next, slot);
}

// A unit that goes silent on its first try; the operator re-seats a good one:
// the second try upgrades it, and the record has a line for each try.
TEST(Retries, ASilentUnitIsTriedAgainOnTheSameSlotAndEachTryIsRecorded) {
  TempDir dir;
  const Bytes image = SmallImage();
  WriteFile(dir / "chan.qlu", image);
  const fs::path slot = dir / "slot-1";
  auto first = std::make_unique<SimProcess>(
      std::vector<std::string>{"--mode", "channel", "--silent-after", "0"});
  Seat(slot, first->port());
  Process tool({kTool, "flash", "--json", "--timeout", "1", "--retries", "2", "--log",
                dir / "rec.log", "--port", slot, dir / "chan.qlu"});
  bool failedOnce = false;
  while (!failedOnce) {
    const auto line = tool.ReadLine(20);
    ASSERT_TRUE(line) << "no failure of the first try";
    const auto e = JsonFields::Parse(*line);
    failedOnce = e && e->Str("event") == "failed";
  }
  // Its port is seen in two looks 500 ms apart before the next try: time
  // enough to put the good unit in.
  first->Verdict(0);
  SimProcess good({"--mode", "channel", "--timeout", "20"});
  Seat(slot, good.port());
  const ProcessResult r = tool.Finish(kHangGuardS);
  ASSERT_FALSE(r.timedOut) << Describe(r);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(good.Verdict().rfind("verdict: ok", 0), 0u);

  const auto records = JsonLines(ReadText(dir / "rec.log"));
  ASSERT_EQ(records.size(), 2u) << ReadText(dir / "rec.log");
  EXPECT_EQ(records[0].Str("port"), slot.string());
  EXPECT_EQ(records[0].Int("try"), 1);
  EXPECT_TRUE(records[0].Bool("retried"));
  EXPECT_EQ(records[0].Int("exit"), 4);
  EXPECT_FALSE(records[0].Has("streamed_crc"));
  EXPECT_EQ(records[1].Int("try"), 2);
  EXPECT_FALSE(records[1].Bool("retried", true));
  EXPECT_EQ(records[1].Str("result"), "done");
  EXPECT_EQ(records[1].Str("streamed_crc"), Hex32(Crc(image, 0, image.size())));
  const JsonFields summary = JsonLines(r.out).back();
  EXPECT_EQ(summary.Int("done", -1), 1) << r.out;
  EXPECT_EQ(summary.Int("failed", -1), 0) << "a try that was retried is no failure";
}

// Which failures are tried again, with the batch's own processes replaced by
// a script that ends as each port's name says (exit-N) and counts its runs:
// only a silent (4) or lost (5) unit gets its tries; a refused image (2), a
// port that cannot be opened (3) and a unit looping on a block (6) never.
TEST(Retries, OnlySilentOrLostUnitsAreTriedAgainEveryOtherFailureOnce) {
  InterruptWatcher interrupt;
  TempDir dir;
  WriteFile(dir / "chan.qlu", SmallImage());
  const fs::path fake = dir / "fake-upgrade";
  {
    // argv: flash --json --port PORT ...
    std::ofstream(fake) << R"(#!/bin/sh
echo run >> "$4.runs"
code=${4##*-}
printf '{"event":"failed","exit":%s,"message":"fake failure"}\n' "$code"
exit $code
)";
  }
  fs::permissions(fake, fs::perms::owner_all);
  struct Case {
    int exit;
    size_t runs;
  };
  const std::vector<Case> cases = {{2, 1}, {3, 1}, {4, 3}, {5, 3}, {6, 1}};
  std::vector<std::string> ports;
  for (const Case& c : cases) {
    ports.push_back(dir / ("exit-" + std::to_string(c.exit)));
    WriteFile(ports.back(), {});  // the "port" is there for every try
  }
  cli::BatchOptions o;
  o.flash.image = dir / "chan.qlu";
  o.log = dir / "rec.log";
  o.program = fake.string();
  o.limits.retries = 2;
  cli::Console quiet;
  quiet.out = quiet.err = std::tmpfile();
  auto view = cli::MakeBatchView(cli::ViewKind::kQuiet, quiet, {});
  const int status = cli::RunMultiFlash(o, ports, *view, interrupt);
  std::fclose(quiet.out);
  EXPECT_EQ(status, 5);

  std::map<std::string, std::vector<JsonFields>> recordsOf;
  for (const auto& rec : JsonLines(ReadText(dir / "rec.log"))) recordsOf[rec.Str("port")].push_back(rec);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("exit " + std::to_string(cases[i].exit));
    const std::string runs = ReadText(ports[i] + ".runs");
    EXPECT_EQ(static_cast<size_t>(std::count(runs.begin(), runs.end(), '\n')), cases[i].runs);
    const auto& recs = recordsOf[ports[i]];
    ASSERT_EQ(recs.size(), cases[i].runs);
    for (size_t t = 0; t < recs.size(); ++t) {
      EXPECT_EQ(recs[t].Int("try"), static_cast<int64_t>(t + 1));
      EXPECT_EQ(recs[t].Bool("retried", true), t + 1 < recs.size());
      EXPECT_EQ(recs[t].Int("exit"), cases[i].exit);
    }
  }
}

// A port that cannot be opened is not retried; the end names the command
// that runs only that port again, with the run's other options.
TEST(Retries, AMissingPortIsNotRetriedAndTheRerunCommandNamesOnlyThatPort) {
  TempDir dir;
  WriteFile(dir / "chan.qlu", SmallImage());
  const std::string missing = dir / "no such port";
  SimProcess good({"--mode", "channel", "--timeout", "20"});
  const ProcessResult r =
      RunProcess({kTool, "flash", "--retries", "3", "--timeout", "2", "--log", dir / "rec.log",
                  "--ports", missing + "," + good.port(), dir / "chan.qlu"},
                 kHangGuardS);
  ASSERT_FALSE(r.timedOut) << Describe(r);
  EXPECT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_EQ(good.Verdict().rfind("verdict: ok", 0), 0u);
  const auto records = JsonLines(ReadText(dir / "rec.log"));
  ASSERT_EQ(records.size(), 2u) << ReadText(dir / "rec.log");
  for (const auto& rec : records) {
    EXPECT_EQ(rec.Int("try"), 1);
    EXPECT_FALSE(rec.Bool("retried", true));
  }
  EXPECT_EQ(r.err.find("try 2"), std::string::npos) << r.err;
  const std::string expected = "to run the ports not upgraded again:\n  " + kTool +
                               " flash --ports '" + missing + "' --retries 3 --timeout 2 --log " +
                               (dir / "rec.log") + " " + (dir / "chan.qlu") + "\n";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
}

// --jobs N: the event stream is in the order things happened, so a unit's
// "begin" while N others are between theirs and their end would show more
// than N at once.
TEST(Jobs, NeverMoreUnitsAtOnceThanAllowedAndTheRestWaitTheirTurn) {
  TempDir dir;
  WriteFile(dir / "chan.qlu", SmallImage());
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> argv{kTool, "flash", "--json", "--jobs", "2", "--log", dir / "rec.log"};
  for (int i = 0; i < 4; ++i) {
    sims.push_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--mode", "channel", "--timeout", "40"}));
    argv.insert(argv.end(), {"--port", sims.back()->port()});
  }
  argv.push_back(dir / "chan.qlu");
  const ProcessResult r = RunProcess(argv, kHangGuardS);
  ASSERT_FALSE(r.timedOut) << Describe(r);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  std::set<std::string> running;
  size_t most = 0;
  std::vector<std::string> order;
  for (const auto& e : JsonLines(r.out)) {
    const std::string event = e.Str("event");
    if (event == "begin") {
      running.insert(e.Str("port"));
      order.push_back(e.Str("port"));
    }
    most = std::max(most, running.size());
    if (event == "finished" || event == "failed") running.erase(e.Str("port"));
  }
  EXPECT_EQ(most, 2u) << r.out;
  // The first two given start first, the last two after them. Within a pair
  // the children's first lines race, so only the pairs are compared.
  std::vector<std::string> given;
  for (const auto& s : sims) given.push_back(s->port());
  ASSERT_EQ(order.size(), given.size()) << r.out;
  EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2),
            std::set<std::string>(given.begin(), given.begin() + 2));
  EXPECT_EQ(std::set<std::string>(order.begin() + 2, order.end()),
            std::set<std::string>(given.begin() + 2, given.end()));
  for (auto& s : sims) EXPECT_EQ(s->Verdict().rfind("verdict: ok", 0), 0u);
  EXPECT_EQ(JsonLines(ReadText(dir / "rec.log")).size(), 4u);
}

// Ctrl-C while units wait their turn: those are left unstarted (their ports
// never opened), named unfinished, and the status is the interruption's.
TEST(Jobs, CtrlCLeavesTheWaitingUnitsUnstartedAndUnfinished) {
  TempDir dir;
  WriteFile(dir / "chan.qlu", SmallImage());
  SimProcess first({"--mode", "channel", "--silent-after", "0"});
  SimProcess waiting({"--mode", "channel", "--timeout", "3"});
  Process tool({kTool, "flash", "--json", "--jobs", "1", "--log", dir / "rec.log", "--ports",
                first.port() + "," + waiting.port(), dir / "chan.qlu"});
  bool streaming = false;
  while (!streaming) {
    const auto line = tool.ReadLine(10);
    ASSERT_TRUE(line) << "the first unit never streamed";
    const auto e = JsonFields::Parse(*line);
    streaming = e && e->Str("event") == "block";
  }
  tool.Signal(SIGINT);
  const ProcessResult r = tool.Finish(kHangGuardS);
  ASSERT_FALSE(r.timedOut) << Describe(r);
  EXPECT_EQ(r.exitCode, 130) << Describe(r);
  const auto summary = JsonLines(r.out).back();
  EXPECT_EQ(summary.List("unfinished_ports"),
            (std::vector<std::string>{first.port(), waiting.port()}))
      << r.out;
  EXPECT_NE(waiting.Verdict().find("no start frame"), std::string::npos);
  const auto records = JsonLines(ReadText(dir / "rec.log"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Str("port"), first.port());
}

}  // namespace
}  // namespace t42rm::clitest
