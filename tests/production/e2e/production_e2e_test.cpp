// The production-line modes as a user runs them: t42rm-upgrade against
// several simulated devices on pseudo-terminals at once, each with its own
// fault, and the station watching a folder of port links that appear and
// disappear. Images are tiny (real pacing): two data blocks at most.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "common/sha256.h"
#include "platform/serial_device.h"
#include "sim/device_simulator.h"
#include "sim/posix/pty_device_thread.h"
#include "tests/cli/cli_test_support.h"
#include "tests/production/e2e/production_e2e_support.h"
#include "tests/cli/json_fields.h"

namespace t42rm::clitest {
namespace {

namespace fs = std::filesystem;
using clitest::JsonFields;

// Each record line is keyed by its "port" field; emplace keeps the first record when a port
// appears twice, and a line that is not JSON fails the test through JsonLines.
std::map<std::string, JsonFields> RecordsByPort(const std::string& path) {
  std::map<std::string, JsonFields> byPort;
  for (const auto& r : JsonLines(ReadText(path))) byPort.emplace(r.Str("port"), r);
  return byPort;
}

// The summary table's row of a port, split into its words.
std::string SummaryRow(const ProcessResult& r, const std::string& port) {
  // Returns the whole first stdout line that starts with the port followed by a space; rfind with
  // position 0 only matches at the line's start, and the space keeps a port from matching a longer
  // port name that begins with it.
  for (const auto& line : r.OutLines())
    if (line.rfind(port + " ", 0) == 0) return line;
  // No row for the port gives an empty string, so the caller's search in it fails and prints the
  // row with the output.
  return {};
}

// Five simulated devices in one flash run, each with its own fault; the tool's status is the worst
// device status, here 5 from the hung-up device, above the silent device's 4.
TEST(MultiFlash, EachDeviceEndsAsItsFaultAllowsAndTheWorstIsTheStatus) {
  TempDir dir;
  const Bytes image = SmallImage();
  WriteFile(dir / "chan.qlu", image);
  // The whole image's CRC: the verdict of every device that finished, and each record's
  // image_file_crc and streamed_crc, must equal it.
  const std::string crc = Hex32(Crc(image, 0, image.size()));

  // Expected outcome of one device: the simulator's fault options, the result text in the summary
  // table, the exit in its record, whether the simulator's verdict is ok, and how many blocks were
  // repeated.
  struct Device {
    const char* name;
    std::vector<std::string> simOptions;
    const char* result;  // summary and record
    int exit;
    bool verdictOk;
    int repeats;
  };
  // The corrupted-block device still ends done: one block is sent again, so repeats is 1 and its
  // record counts 2 + 1 = 3 data blocks.
  const std::vector<Device> devices = {
      {"clean", {}, "done", 0, true, 0},
      {"silent", {"--silent-after", "1"}, "silent (4)", 4, false, 0},
      {"hang-up", {"--hangup-after", "1"}, "lost (5)", 5, false, 0},
      {"corrupted block", {"--corrupt-block", "1"}, "done", 0, true, 1},
      {"clean too", {}, "done", 0, true, 0},
  };
  // sims[i] belongs to devices[i]; the checks below pair them by index.
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> argv{kTool, "flash", "--timeout", "2", "--log", dir / "record.log"};
  // Each simulator's port is appended as its own --port in device order; the image path goes last,
  // after the loop.
  for (const auto& d : devices) {
    std::vector<std::string> options{"--mode", "channel", "--timeout", "20"};
    options.insert(options.end(), d.simOptions.begin(), d.simOptions.end());
    sims.push_back(std::make_unique<SimProcess>(options));
    // An empty port means the simulator did not start, and the test stops before the tool is run.
    ASSERT_FALSE(sims.back()->port().empty()) << d.name;
    argv.insert(argv.end(), {"--port", sims.back()->port()});
  }
  argv.push_back(dir / "chan.qlu");
  // kHangGuardS bounds the run at 60 s; a killed run is reported through Describe.
  const ProcessResult r = RunProcess(argv, kHangGuardS);

  ASSERT_FALSE(r.timedOut) << Describe(r);
  // A device lost mid-transfer is the most serious of these.
  EXPECT_EQ(r.exitCode, 5) << Describe(r);
  const auto records = RecordsByPort(dir / "record.log");
  EXPECT_EQ(records.size(), devices.size()) << ReadText(dir / "record.log");
  // The last stdout line starting with "failed: "; if there is none it stays empty and no port is
  // found in it, which is what the exit-0 devices expect.
  std::string failedLine;
  for (const auto& line : r.OutLines())
    if (line.rfind("failed: ", 0) == 0) failedLine = line;

  for (size_t i = 0; i < devices.size(); ++i) {
    const Device& d = devices[i];
    const std::string port = sims[i]->port();
    const std::string verdict = sims[i]->Verdict();
    // rfind at position 0 checks that the verdict begins with the expected prefix.
    EXPECT_EQ(verdict.rfind(d.verdictOk ? "verdict: ok" : "verdict: FAILED", 0), 0u)
        << d.name << ": " << verdict;
    if (d.verdictOk) {
      // Only the devices whose verdict is ok are checked for the CRC they received.
      EXPECT_EQ(VerdictField(verdict, "crc"), crc) << d.name;
    }

    const std::string row = SummaryRow(r, port);
    // Two spaces on each side of the result separate the table's columns, so the text must stand
    // as a whole cell, not inside a longer word.
    EXPECT_NE(row.find(std::string("  ") + d.result + "  "), std::string::npos)
        << d.name << ": " << row << "\n" << r.out;
    // A port is named in the failed line exactly when its device's exit is not 0.
    EXPECT_EQ(failedLine.find(port) != std::string::npos, d.exit != 0) << d.name << failedLine;

    auto rec = records.find(port);
    ASSERT_NE(rec, records.end()) << d.name;
    EXPECT_EQ(rec->second.Int("exit", -1), d.exit) << d.name;
    EXPECT_EQ(rec->second.Str("result"), d.exit == 0 ? "done" : "failed") << d.name;
    EXPECT_EQ(rec->second.Str("image"), "chan.qlu");
    EXPECT_EQ(rec->second.Int("image_size"), static_cast<int64_t>(image.size()));
    EXPECT_EQ(rec->second.Str("image_file_crc"), crc);
    EXPECT_EQ(rec->second.Str("mode"), "channel");
    EXPECT_EQ(rec->second.Int("repeats", -1), d.repeats) << d.name;
    if (d.exit == 0) {
      // Data blocks are SmallImage's blocks 0 and 1 plus any repeats; its blank blocks 2 and 3
      // give blank_blocks 2.
      EXPECT_EQ(rec->second.Int("data_blocks"), 2 + d.repeats) << d.name;
      EXPECT_EQ(rec->second.Int("blank_blocks"), 2) << d.name;
      EXPECT_EQ(rec->second.Str("streamed_crc"), crc) << d.name;
    } else {
      // A failed device's record carries a message and no streamed_crc, since the transfer never
      // reached its end.
      EXPECT_FALSE(rec->second.Str("message").empty()) << d.name;
      EXPECT_FALSE(rec->second.Has("streamed_crc")) << d.name << ": never sent the CRC";
    }
  }
  // 3 done are clean, corrupted block and clean too; 2 failed are silent and hang-up.
  EXPECT_NE(r.out.find("batch ended: 3 done, 2 failed"), std::string::npos) << r.out;
}

// --port and --ports together: every port given by either is flashed, in
// any order; a device given twice, by its name or by a link to it, is flashed
// once, the repeat said and not counted as a failure.
TEST(MultiFlash, EveryPortOfBothOptionsIsFlashedAndEachDeviceOnce) {
  TempDir dir;
  const Bytes image = SmallImage();
  WriteFile(dir / "chan.qlu", image);
  const std::string crc = Hex32(Crc(image, 0, image.size()));
  // One way to name the ports: how many simulators to start, a function building the port
  // arguments, and the stderr note expected for repeats.
  struct Case {
    const char* name;
    size_t sims;
    // The ports' arguments from the simulators' ports (and a link to the first).
    std::function<std::vector<std::string>(const std::vector<std::string>&, const std::string&)>
        args;
    const char* note;  // on stderr; "" for none
  };
  const std::vector<Case> cases = {
      {"--port A --ports B,C", 3,
       [](const auto& p, const auto&) {
         // A through --port, B and C as one comma-separated --ports list: three devices, three
         // records.
         return std::vector<std::string>{"--port", p[0], "--ports", p[1] + "," + p[2]};
       },
       ""},
      {"--ports B --port A", 2,
       [](const auto& p, const auto&) {
         // The options in the other order, with two simulators.
         return std::vector<std::string>{"--ports", p[1], "--port", p[0]};
       },
       ""},
      {"--port A --port LINK-TO-A --ports B,A", 2,
       [](const auto& p, const auto& link) {
         // A named three times, directly, through the symlink and inside --ports, plus B: two
         // devices, so two records and "2 done".
         return std::vector<std::string>{"--port", p[0], "--port", link, "--ports",
                                         p[1] + "," + p[0]};
       },
       "each device is flashed once: "},
  };
  // Every case starts its own simulators, so a device finished in one case is never reused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::string> ports;
    for (size_t i = 0; i < c.sims; ++i) {
      sims.push_back(std::make_unique<SimProcess>(
          std::vector<std::string>{"--mode", "channel", "--timeout", "8"}));
      ports.push_back(sims.back()->port());
    }
    // The link is made again for each case's first port; fs::remove comes first because
    // create_symlink fails when the path already exists.
    const std::string link = dir / "link-to-a";
    fs::remove(link);
    fs::create_symlink(ports[0], link);
    // Removed so records left by an earlier case cannot add to this case's count.
    fs::remove(dir / "rec.log");
    std::vector<std::string> argv{kTool, "flash", "--log", dir / "rec.log"};
    // The case's function turns the simulators' ports and the link into argument words.
    for (const auto& a : c.args(ports, link)) argv.push_back(a);
    argv.push_back(dir / "chan.qlu");
    const ProcessResult r = RunProcess(argv, kHangGuardS);
    ASSERT_FALSE(r.timedOut) << Describe(r);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    for (size_t i = 0; i < sims.size(); ++i) {
      const std::string verdict = sims[i]->Verdict();
      // Every device, including the one named three times, ends ok with the image's CRC.
      EXPECT_EQ(verdict.rfind("verdict: ok", 0), 0u) << "port " << i << ": " << verdict;
      EXPECT_EQ(VerdictField(verdict, "crc"), crc) << "port " << i;
    }
    const auto records = JsonLines(ReadText(dir / "rec.log"));
    // One record per distinct device: repeats add no record.
    EXPECT_EQ(records.size(), c.sims) << ReadText(dir / "rec.log");
    EXPECT_NE(r.out.find("batch ended: " + std::to_string(c.sims) + " done, 0 failed"),
              std::string::npos)
        << r.out;
    // An empty note starts with '\0', so the first two cases take the else branch.
    if (*c.note) {
      // In the third case one line names the link as the same device as A and the second mention
      // of A in --ports as given again.
      const std::string expected = std::string("t42rm-upgrade: ") + c.note + link +
                                   " is the same device as " + ports[0] + "; " + ports[0] +
                                   " was given again\n";
      EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    } else {
      // Without repeats no "flashed once" note may appear at all.
      EXPECT_EQ(r.err.find("flashed once"), std::string::npos) << r.err;
    }
  }
  // One device left after the repeats: a plain single-port flash, same line.
  SimProcess sim({"--mode", "channel", "--timeout", "8"});
  // The same port through --port and --ports: the note must open stderr (rfind at 0), and with no
  // link it has no "same device" part.
  const ProcessResult r =
      RunProcess({kTool, "flash", "--port", sim.port(), "--ports", sim.port(), dir / "chan.qlu"},
                 kHangGuardS);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(sim.Verdict().rfind("verdict: ok", 0), 0u);
  EXPECT_EQ(r.err.rfind("t42rm-upgrade: each device is flashed once: " + sim.port() +
                            " was given again\n",
                        0),
            0u)
      << r.err;
}

// A working port and a path that does not exist in one --ports list: the real device still flashes
// and the run exits 3.
TEST(MultiFlash, JsonTagsEveryEventWithItsPortAndAMissingPortFailsAlone) {
  TempDir dir;
  WriteFile(dir / "chan.qlu", SmallImage());
  SimProcess sim({"--mode", "channel", "--timeout", "20"});
  const std::string missing = dir / "no-such-port";
  const ProcessResult r = RunProcess(
      {kTool, "flash", "--json", "--ports", sim.port() + "," + missing, dir / "chan.qlu"},
      kHangGuardS);
  ASSERT_FALSE(r.timedOut) << Describe(r);
  EXPECT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_EQ(sim.Verdict().rfind("verdict: ok", 0), 0u);

  const auto lines = JsonLines(r.out);
  ASSERT_FALSE(lines.empty());
  std::map<std::string, std::vector<std::string>> eventsOf;
  // Every line except the last, the summary, must carry a port; events are grouped per port in the
  // order they were printed.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].Has("port")) << i;
    eventsOf[lines[i].Str("port")].push_back(lines[i].Str("event"));
  }
  // Each device's events end with its end and then its record.
  EXPECT_EQ(eventsOf[sim.port()].front(), "begin");
  ASSERT_GE(eventsOf[sim.port()].size(), 2u);
  // The ASSERT_GE above makes end() - 2 valid: the device's last two events are finished, then its
  // record.
  EXPECT_EQ(*(eventsOf[sim.port()].end() - 2), "finished");
  EXPECT_EQ(eventsOf[sim.port()].back(), "device");
  // A port that cannot be opened produces exactly a failed event and then its record.
  EXPECT_EQ(eventsOf[missing], (std::vector<std::string>{"failed", "device"}));
  const JsonFields& summary = lines.back();
  EXPECT_EQ(summary.Str("event"), "summary");
  EXPECT_EQ(summary.Int("exit", -1), 3);
  EXPECT_EQ(summary.Int("done", -1), 1);
  EXPECT_EQ(summary.Int("failed", -1), 1);
  // Only the missing path failed, and no port is left unfinished because both ended.
  EXPECT_EQ(summary.List("failed_ports"), std::vector<std::string>{missing});
  EXPECT_TRUE(summary.List("unfinished_ports").empty());
}

// The image is checked before any port is opened: both simulators report no start frame and the
// record file stays empty.
TEST(MultiFlash, ABadImageOpensNoPortAtAll) {
  TempDir dir;
  // A two-block staged image with data in block 0, wrapped as a .qlb file.
  Bytes qlb = QlbFromStaged(BlankWithData(2 * kBlockSize, {0}));
  qlb[100] ^= 0x01;  // the stored CRC no longer matches
  WriteFile(dir / "fw.qlb", qlb);
  SimProcess a({"--timeout", "2"}), b({"--timeout", "2"});
  const ProcessResult r = RunProcess(
      {kTool, "flash", "--port", a.port(), "--port", b.port(), "--log", dir / "rec.log",
       dir / "fw.qlb"},
      kHangGuardS);
  // Status 2 marks a refused image, apart from 1, which the command-line tests expect.
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_NE(r.err.find("image refused"), std::string::npos) << r.err;
  for (SimProcess* s : {&a, &b})
    EXPECT_NE(s->Verdict().find("no start frame"), std::string::npos);
  EXPECT_TRUE(ReadText(dir / "rec.log").empty());
}

TEST(MultiFlash, CtrlCStopsEveryDeviceAndNamesTheUnfinished) {
  TempDir dir;
  WriteFile(dir / "chan.qlu", SmallImage());
  // Devices that go silent after their first block: the upgrades are under
  // way and would wait for the 30 s timeout.
  SimProcess a({"--mode", "channel", "--silent-after", "0"});
  SimProcess b({"--mode", "channel", "--silent-after", "0"});
  // The tool runs in the background so its JSON lines can be read while it works.
  Process tool({kTool, "flash", "--json", "--port", a.port(), "--port", b.port(), "--log",
                dir / "rec.log", dir / "chan.qlu"});
  std::set<std::string> streaming;
  // Reads at most 50 lines, waiting up to 10 s for each, until both ports have sent a block event;
  // a line that does not come ends the loop and the ASSERT below reports it.
  for (int i = 0; i < 50 && streaming.size() < 2; ++i) {
    const auto line = tool.ReadLine(10);
    if (!line) break;
    const auto e = JsonFields::Parse(*line);
    if (e && e->Str("event") == "block") streaming.insert(e->Str("port"));
  }
  ASSERT_EQ(streaming.size(), 2u);
  tool.Signal(SIGINT);  // the parent alone: it must pass it on
  const ProcessResult r = tool.Finish(kHangGuardS);
  ASSERT_FALSE(r.timedOut) << Describe(r);
  // 130 is 128 plus SIGINT's number 2, the status a shell shows for a program ended by Ctrl-C.
  EXPECT_EQ(r.exitCode, 130) << Describe(r);
  // Far below the devices' 30 s timeout: the stop must not wait for the silent devices.
  EXPECT_LT(r.seconds, 20) << "waited for the devices' timeout instead";
  const auto lines = JsonLines(r.out);
  ASSERT_FALSE(lines.empty());
  // The summary's list is turned into a set because the order in which the ports stop is not
  // fixed.
  const std::set<std::string> unfinished = [&] {
    auto v = lines.back().List("unfinished_ports");
    return std::set<std::string>(v.begin(), v.end());
  }();
  EXPECT_EQ(unfinished, (std::set<std::string>{a.port(), b.port()})) << r.out;
  // Each device's process closed its port: the simulators saw the line go
  // (and were not stopped by the test's own grace period).
  for (SimProcess* s : {&a, &b}) {
    const std::string verdict = s->Verdict(10);
    EXPECT_NE(verdict.find("hung up (client closed)"), std::string::npos) << verdict;
  }
  const auto records = RecordsByPort(dir / "rec.log");
  ASSERT_EQ(records.size(), 2u);
  // Both records carry the interrupted status 130.
  for (const auto& [port, rec] : records) EXPECT_EQ(rec.Int("exit"), 130) << port;
}

// `flash --ports A,B --json ... | head -3`: the reader goes away while the
// devices stream. The batch stops every device as Ctrl-C would (each closes
// its port at a frame boundary), says so on stderr, gives the outcome there
// and exits with the status a shell gives a pipeline's writer.
TEST(MultiFlash, ClosedOutputPipeStopsEveryDeviceWithExit141) {
  TempDir dir;
  WriteFile(dir / "blank.qlu", Bytes(60 * kBlockSize, 0xFF));  // about 4 s of blank blocks
  SimProcess a({"--mode", "channel"});
  SimProcess b({"--mode", "channel"});
  Process tool({kTool, "flash", "--json", "--ports", a.port() + "," + b.port(),
                dir / "blank.qlu"});
  // Three lines are read, up to 20 s each, as head -3 would, before the reading end goes away.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tool.ReadLine(20).has_value());
  // The test's end of the tool's stdout is closed while the devices are still streaming.
  tool.CloseOutput();
  const ProcessResult r = tool.Finish(kHangGuardS);
  ASSERT_FALSE(r.timedOut) << Describe(r);
  // The tool must notice the closed pipe and exit on its own rather than be ended by SIGPIPE.
  EXPECT_EQ(r.signal, 0) << "killed by a signal";
  // 141 is 128 plus SIGPIPE's number 13.
  EXPECT_EQ(r.exitCode, 141) << Describe(r);
  EXPECT_NE(r.err.find("t42rm-upgrade: standard output closed (the reader of the pipe ended): "
                       "stopping every device"),
            std::string::npos)
      << r.err;
  // The outcome goes to stderr since stdout has no reader; neither device finished, so both count
  // as unfinished.
  EXPECT_NE(r.err.find("batch ended: 0 done, 0 failed, 2 unfinished"), std::string::npos) << r.err;
  for (SimProcess* s : {&a, &b}) {
    const std::string verdict = s->Verdict(10);
    EXPECT_NE(verdict.find("hung up (client closed)"), std::string::npos) << verdict;
    const std::string blocks = VerdictField(verdict, "blocks");
    // A verdict without a blocks field counts as 0; fewer than the image's 60 blocks proves the
    // device was stopped before the end.
    EXPECT_LT(std::stoi(blocks.empty() ? "0" : blocks), 60) << "ran on to its end: " << verdict;
  }
}

// Each case is a command line that must be refused with status 1 and a given message; /dev/a and
// /dev/b need not exist, since no port may be opened.
TEST(BatchCommandLine, HostileOptionsAreRefusedBeforeAnyPortIsOpened) {
  TempDir dir;
  WriteFile(dir / "chan.qlu", SmallImage());
  const std::string image = dir / "chan.qlu";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Cases: an empty port list, --trace - with several ports or a record file, a record file in a
  // missing folder, negative, NaN, huge or infinite timeouts, an unknown mode, --fixed and a
  // pattern mixed wrongly, and two paths after one --port.
  const std::vector<Case> cases = {
      {{"flash", "--ports", ",,", image}, "flash needs --port"},
      {{"flash", "--port", "/dev/a", "--port", "/dev/b", "--trace", "-", image}, "--trace -"},
      {{"flash", "--port", "/dev/a", "--log", "r.log", "--trace", "-", image}, "--trace -"},
      {{"station", "--trace", "-", image}, "--trace -"},
      {{"flash", "--port", "/dev/a", "--port", "/dev/b", "--log", dir / "no/such/folder/r.log",
        image},
       "cannot write the record file"},
      {{"station", "--timeout", "-1", image}, "timeout"},
      {{"station", "--timeout", "nan", image}, "timeout"},
      {{"station", "--timeout", "1e300", image}, "timeout"},
      {{"flash", "--port", "/dev/a", "--port", "/dev/b", "--timeout", "inf", image}, "timeout"},
      {{"station", "--mode", "frimware", image}, "--mode"},
      {{"station", "--port", "/dev/a", "--ports-matching", "/dev/tty*", image}, "give --fixed"},
      {{"station", "--fixed", image}, "give the pattern"},
      {{"station", "--fixed", "--port", "/dev/a", "--ports-matching", "/dev/tty*", image},
       "--fixed"},
      {{"station", "--port", "/dev/a", "/dev/b", image}, "was not expected"},  // one per --port
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunProcess(argv, kHangGuardS);
    std::string label;
    // The arguments joined by spaces name the case in failure messages.
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(r.exitCode, 1) << label << Describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << label << r.err;
  }
}

// --- Station ---

// A simulated unit of channel data on a pseudo-terminal that the test holds
// open: the port stays on the machine after the upgrade, as a unit left
// plugged in does.
sim::PtyDeviceThread ChannelUnit(sim::SimulatorOptions options = {}) {
  // Channel mode is forced whatever options the caller passes.
  options.expectedMode = kModeChannel;
  return sim::PtyDeviceThread(options);
}

// Reads the tool's JSON lines until one matches; false at the time limit.
[[nodiscard]] bool WaitForEvent(Process& tool, double timeoutS, const std::function<bool(const JsonFields&)>& is,
                  std::vector<JsonFields>* seen = nullptr) {
  // The deadline is fixed once; each ReadLine gets only the time left, so the whole wait stays
  // within timeoutS.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutS);
  while (std::chrono::steady_clock::now() < end) {
    const double left =
        std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
    const auto line = tool.ReadLine(left);
    // A line that does not come within the time left ends the wait as false.
    if (!line) return false;
    const auto e = JsonFields::Parse(*line);
    // Lines that are not JSON are skipped and not added to seen.
    if (!e) continue;
    // Every parsed event is kept, the matching one last, so seen.back() is the event that ended
    // the wait.
    if (seen) seen->push_back(*e);
    if (is(*e)) return true;
  }
  return false;
}

// The station watches a folder of links: a new matching link is upgraded once, a removed one is
// forgotten, and a link that does not match the pattern is never touched.
TEST(Station, UpgradesNewPortsOnceForgetsGoneOnesAndLeavesOthersAlone) {
  TempDir dir;
  // A two-block image with data in block 0.
  const Bytes image = BlankWithData(2 * kBlockSize, {0});
  WriteFile(dir / "chan.qlu", image);
  fs::create_directory(dir.path() / "slots");
  const fs::path slot1 = dir.path() / "slots" / "slot1";
  const fs::path slot2 = dir.path() / "slots" / "slot2";

  sim::PtyDeviceThread first = ChannelUnit();
  // A pty with no unit behind it; its link name console0 does not match slot*.
  sim::PtyDeviceThread console(std::nullopt);  // a console cable: its link does not match
  fs::create_symlink(first.port(), slot1);
  fs::create_symlink(console.port(), dir.path() / "slots" / "console0");

  Process tool({kTool, "station", "--json", "--ports-matching",
                (dir.path() / "slots" / "slot*").string(), "--log", dir / "rec.log",
                dir / "chan.qlu"});
  // Builds a predicate for the end of an upgrade on one port, finished or failed; the port is the
  // link's path, not the pty's.
  auto finishedOn = [](const std::string& port) {
    return [port](const JsonFields& e) {
      return e.Str("port") == port && (e.Str("event") == "finished" || e.Str("event") == "failed");
    };
  };
  std::vector<JsonFields> seen;
  ASSERT_TRUE(WaitForEvent(tool, 20, finishedOn(slot1.string()), &seen));
  EXPECT_EQ(seen.back().Str("event"), "finished");
  EXPECT_TRUE(first.Join().ok);

  // The unit stays plugged in: several polls later it has not been started again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  // No bytes waiting on the pty's master side means the station sent nothing more to the finished
  // unit during the 1.6 s.
  EXPECT_EQ(first.master().BytesWaiting(), 0) << "the station wrote to a finished unit again";

  // Unplugged, and another unit plugged into the same slot: upgraded at once.
  fs::remove(slot1);
  // 1.2 s lets the station see the link gone and forget the slot, so the same path later counts as
  // a new unit.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  sim::PtyDeviceThread second = ChannelUnit();
  fs::create_symlink(second.port(), slot1);
  // A silent unit in another slot: under way when Ctrl-C comes.
  sim::SimulatorOptions silent;
  // The unit goes silent after its first block, so its upgrade is still under way when SIGINT is
  // sent.
  silent.silentAfterBlock = 0;
  sim::PtyDeviceThread third = ChannelUnit(silent);
  fs::create_symlink(third.port(), slot2);

  ASSERT_TRUE(WaitForEvent(tool, 20, finishedOn(slot1.string()), &seen));
  EXPECT_EQ(seen.back().Str("event"), "finished");
  EXPECT_TRUE(second.Join().ok);
  auto slot2Streams = [&](const JsonFields& e) {
    return e.Str("port") == slot2.string() && e.Str("event") == "block";
  };
  // Its block may already have come while waiting for slot1.
  if (std::none_of(seen.begin(), seen.end(), slot2Streams)) {
    // Otherwise wait for slot2's first block before stopping.
    ASSERT_TRUE(WaitForEvent(tool, 20, slot2Streams));
  }

  tool.Signal(SIGINT);
  const ProcessResult r = tool.Finish(kHangGuardS);
  ASSERT_FALSE(r.timedOut) << Describe(r);
  EXPECT_EQ(r.exitCode, 130) << Describe(r);
  const auto lines = JsonLines(r.out);
  ASSERT_FALSE(lines.empty());
  const JsonFields& summary = lines.back();
  EXPECT_EQ(summary.Str("event"), "summary");
  EXPECT_TRUE(summary.Bool("station"));
  // Two done, both on slot1; the silent unit counts as unfinished, not failed.
  EXPECT_EQ(summary.Int("done", -1), 2);
  EXPECT_EQ(summary.Int("failed", -1), 0);
  EXPECT_EQ(summary.List("unfinished_ports"), std::vector<std::string>{slot2.string()});

  // Never opened: nothing was ever written to the console cable.
  EXPECT_EQ(console.master().BytesWaiting(), 0);
  for (const auto& e : JsonLines(r.out))
    EXPECT_NE(e.Str("port"), (dir.path() / "slots" / "console0").string());

  // One record per upgrade, in the order the processes ended.
  std::map<std::string, std::vector<std::string>> results;
  for (const auto& rec : JsonLines(ReadText(dir / "rec.log")))
    results[rec.Str("port")].push_back(rec.Str("result") + " " + rec.Str("exit"));
  EXPECT_EQ(results.size(), 2u) << ReadText(dir / "rec.log");
  // slot1 was upgraded twice, once per unit, and both records say done 0.
  EXPECT_EQ(results[slot1.string()], (std::vector<std::string>{"done 0", "done 0"}));
  // The interrupted unit on slot2 is recorded as failed with status 130.
  EXPECT_EQ(results[slot2.string()], std::vector<std::string>{"failed 130"});
}

// The image file replaced during a shift: the next unit still gets the bytes
// checked and recorded at the start, the record says so truly, and a note
// says the file changed.
TEST(Station, AnImageReplacedDuringTheShiftNeverReachesAUnit) {
  TempDir dir;
  const Bytes first = BlankWithData(2 * kBlockSize, {0});
  // The replacement differs in size and CRC: three blocks with data in blocks 0 and 2.
  const Bytes second = BlankWithData(3 * kBlockSize, {0, 2});
  WriteFile(dir / "chan.qlu", first);
  // The first image's CRC is expected from both units and in both records.
  const std::string crc = Hex32(Crc(first, 0, first.size()));
  fs::create_directory(dir.path() / "slots");
  const fs::path slot = dir.path() / "slots" / "slot1";
  Process tool({kTool, "station", "--json", "--ports-matching",
                (dir.path() / "slots" / "slot*").string(), "--log", dir / "rec.log",
                dir / "chan.qlu"});
  auto ended = [&](const JsonFields& e) {
    return e.Str("port") == slot.string() &&
           (e.Str("event") == "finished" || e.Str("event") == "failed");
  };
  std::vector<JsonFields> seen;
  // Unit 0 gets the original file; unit 1 comes after the file is replaced.
  for (int unit = 0; unit < 2; ++unit) {
    SCOPED_TRACE(unit);
    if (unit == 1) {
      fs::remove(slot);
      // The slot is forgotten before the file is replaced, so unit 1 is a new upgrade.
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // forgotten
      // The image is removed and written again with the second content.
      fs::remove(dir / "chan.qlu");
      WriteFile(dir / "chan.qlu", second);
    }
    sim::PtyDeviceThread device = ChannelUnit();
    fs::create_symlink(device.port(), slot);
    ASSERT_TRUE(WaitForEvent(tool, 20, ended, &seen));
    EXPECT_EQ(seen.back().Str("event"), "finished");
    const sim::SimResult result = device.Join();
    EXPECT_TRUE(result.ok) << result.Summary();
    // Both units must have received the first image's CRC and size, not those of the file now on
    // disk.
    ASSERT_TRUE(result.imageCrc.has_value());
    EXPECT_EQ(Hex32(*result.imageCrc), crc);
    EXPECT_EQ(result.imageSize, first.size());
  }
  tool.Signal(SIGINT);
  const ProcessResult r = tool.Finish(kHangGuardS);
  ASSERT_FALSE(r.timedOut) << Describe(r);
  // Both units finished before SIGINT, and the expected status is 0, not 130.
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  // Counts notes across everything both waits read: the change on disk is reported exactly once.
  size_t notes = 0;
  for (const auto& e : seen)
    if (e.Str("event") == "note" && e.Str("message").find("has changed on disk") != std::string::npos)
      ++notes;
  EXPECT_EQ(notes, 1u) << r.out;
  const auto records = JsonLines(ReadText(dir / "rec.log"));
  ASSERT_EQ(records.size(), 2u);
  for (const auto& rec : records) {
    EXPECT_EQ(rec.Str("image_file_crc"), crc);
    EXPECT_EQ(rec.Int("image_size"), static_cast<int64_t>(first.size()));
    EXPECT_EQ(rec.Str("streamed_crc"), crc);
    // Records still name the path given on the command line.
    EXPECT_EQ(rec.Str("image_path"), dir / "chan.qlu");
  }
}

// An empty image is refused before any watching starts: status 2 and exactly two JSON lines, a
// note and then the summary.
TEST(Station, RefusesABadImageBeforeWatchingAnything) {
  TempDir dir;
  WriteFile(dir / "empty.qlu", Bytes{});
  const ProcessResult r = RunProcess(
      {kTool, "station", "--json", "--ports-matching", dir / "slot*", dir / "empty.qlu"},
      kHangGuardS);
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].Str("event"), "note");
  EXPECT_NE(lines[0].Str("message").find("image refused"), std::string::npos) << r.out;
  EXPECT_EQ(lines[1].Str("event"), "summary");
  EXPECT_EQ(lines[1].Int("exit", -1), 2);
}


// A batch with the record's own options: every line names the run, the slot
// and the unit, --json prints the same lines, and --summary holds every unit.
TEST(MultiFlash, RecordsNameTheRunTheSlotAndTheUnitAndTheSummaryHoldsEveryUnit) {
  TempDir dir;
  const Bytes image = SmallImage();
  WriteFile(dir / "chan.qlu", image);
  // SHA-256 of the image bytes, expected as image_sha256 in every record.
  Sha256 sha;
  sha.Update(image.data(), image.size());
  const std::string sha256 = sha.FinalHex();
  SimProcess good({"--mode", "channel", "--timeout", "8"});
  // This device hangs up after its first block, giving the run status 5.
  SimProcess lost({"--mode", "channel", "--timeout", "8", "--hangup-after", "1"});
  // The operator value holds a comma and quotes to check CSV quoting; one device gets a slot
  // label, the other a serial.
  const ProcessResult r = RunProcess(
      {kTool, "flash", "--json", "--log", dir / "rec.log", "--summary", dir / "shift.csv",
       "--station-id", "line3", "--operator", "Ann, \"QA\"", "--slot-label",
       good.port() + "=left", "--serial", lost.port() + "=SN-0002", "--ports",
       good.port() + "," + lost.port(), dir / "chan.qlu"},
      kHangGuardS);
  ASSERT_FALSE(r.timedOut) << Describe(r);
  EXPECT_EQ(r.exitCode, 5) << Describe(r);

  const std::string recordText = ReadText(dir / "rec.log");
  const auto records = RecordsByPort(dir / "rec.log");
  ASSERT_EQ(records.size(), 2u) << recordText;
  // at() is safe to use here because the ASSERT above has checked there are two records.
  const auto& ok = records.at(good.port());
  const auto& bad = records.at(lost.port());
  for (const auto* rec : {&ok, &bad}) {
    EXPECT_EQ(rec->Int("schema"), 2);
    EXPECT_EQ(rec->Str("station_id"), "line3");
    EXPECT_EQ(rec->Str("operator"), "Ann, \"QA\"");
    EXPECT_FALSE(rec->Str("host").empty());
    EXPECT_FALSE(rec->Str("tool_version").empty());
    EXPECT_EQ(rec->Str("image_sha256"), sha256);
    // Both records share one run_id.
    EXPECT_EQ(rec->Str("run_id"), ok.Str("run_id"));
    EXPECT_LT(rec->Str("start"), rec->Str("end"));  // same format: text order is time order
    // The end time has the fixed width of the sample literal, which the text comparison above
    // relies on.
    EXPECT_EQ(rec->Str("end").size(), std::string("2026-12-12T21:30:05.104Z").size());
  }
  EXPECT_FALSE(ok.Str("run_id").empty());
  EXPECT_EQ(ok.Str("slot_label"), "left");
  // No --serial was given for this port, so its unit_serial is empty.
  EXPECT_EQ(ok.Str("unit_serial"), "");
  EXPECT_EQ(bad.Str("unit_serial"), "SN-0002");
  EXPECT_TRUE(ok.Has("streamed_crc"));
  EXPECT_FALSE(bad.Has("streamed_crc"));

  // --json: the same record lines, byte for byte, as device events.
  std::set<std::string> deviceEvents;
  // Device events on stdout and lines of the record file must be the same set, byte for byte.
  for (const auto& line : SplitLines(r.out))
    if (line.find("\"event\":\"device\"") != std::string::npos) deviceEvents.insert(line);
  std::set<std::string> recordLines;
  for (const auto& line : SplitLines(recordText)) recordLines.insert(line);
  EXPECT_EQ(deviceEvents, recordLines);

  // The summary: a header and a row per unit; the JSON beside it, the same records.
  const std::string csv = ReadText(dir / "shift.csv");
  EXPECT_EQ(csv.rfind("schema,time,port,", 0), 0u) << csv;
  // Three newlines: the header and one row per unit.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;
  // The operator field is quoted and its inner quotes are doubled.
  EXPECT_NE(csv.find(",\"Ann, \"\"QA\"\"\","), std::string::npos) << csv;
  std::set<std::string> summaryLines;
  // The JSON summary next to the CSV: lines of two characters or fewer are dropped and a trailing
  // comma removed, so each remaining line can equal a record line.
  for (const auto& line : SplitLines(ReadText(dir / "shift.json")))
    if (line.size() > 2) summaryLines.insert(line.back() == ',' ? line.substr(0, line.size() - 1) : line);
  EXPECT_EQ(summaryLines, recordLines);
}

TEST(MultiFlash, AWrongRecordOptionStopsTheBatchBeforeAnyPortIsOpened) {
  TempDir dir;
  WriteFile(dir / "chan.qlu", SmallImage());
  const std::string image = dir / "chan.qlu";
  const std::string log = dir / "rec.log";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Each case is a wrong record option for a one-port flash, refused with status 1 and the message
  // given.
  const Case cases[] = {
      {{"--serial", "SN-0001"}, "--serial wants PORT=VALUE"},
      {{"--slot-label", "=left"}, "--slot-label '=left': give PORT=LABEL"},
      {{"--summary", image}, "the summary " + image + " is the image"},
      {{"--log", log, "--summary", log}, "is the image or the record file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    SimProcess sim({"--mode", "channel", "--timeout", "2"});
    std::vector<std::string> argv{kTool, "flash", "--port", sim.port()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(image);
    const ProcessResult r = RunProcess(argv, kHangGuardS);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // A verdict mode of "none" shows the simulator never got a start frame.
    EXPECT_EQ(VerdictField(sim.Verdict(), "mode"), "none");  // never reached
    // The image keeps its size: a summary path equal to it was not written.
    EXPECT_EQ(ReadText(image).size(), SmallImage().size());  // never replaced
  }
}

}  // namespace
}  // namespace t42rm::clitest
