// t42rm-upgrade run as a user runs it, against the t42rm-sim program on a
// pseudo-terminal: complete upgrades, the JSON and trace outputs, a silent,
// an unplugged and a busy device, Ctrl-C, and the demo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "common/upgrade_types.h"
#include "platform/serial_device.h"
#include "tests/cli/cli_test_support.h"

namespace t42rm::clitest {
namespace {

const std::string kTool = T42RM_UPGRADE_BIN;

ProcessResult Flash(const std::string& port, std::vector<std::string> args,
                    const std::string& image) {
  std::vector<std::string> argv{kTool, "flash", "--port", port};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(image);
  return RunProcess(argv, 90);
}

std::string Describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exitCode) + " after " + std::to_string(r.seconds) +
         " s\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// The image CRC of the "done: ..." line on stdout.
std::string DoneCrc(const ProcessResult& r) {
  for (const auto& line : r.OutLines()) {
    std::smatch m;
    if (line.rfind("done:", 0) == 0 &&
        std::regex_search(line, m, std::regex("CRC-32 ([0-9a-f]{8})$")))
      return m[1];
  }
  return {};
}

// --- Images, with the overall CRC the device must be told, computed here ---

struct Image {
  std::string file;  // name, with the extension that gives the mode
  Bytes bytes;
  std::string crc;  // expected overall CRC
  uint32_t blocks;
  uint32_t blanks;
};

// Firmware: 192 blocks from 0x20000, two with data; data below 0x20000 is not sent.
Image FirmwareImage() {
  const size_t size = kFirmwareFirstOffset + kFirmwareCrcLength;
  const uint32_t first = kFirmwareFirstOffset / kBlockSize;
  Bytes staged = BlankWithData(size, {3, first, first + 100});
  return {"fw.qlb", QlbFromStaged(staged),
          Hex32(Crc(staged, kFirmwareFirstOffset, kFirmwareCrcLength)), 192, 190};
}

// Boot loader and firmware: 4 blocks from 0; blocks 1 and 3 blank.
Image BootImage() {
  Bytes staged = BlankWithData(4 * kBlockSize, {0, 2});
  return {"boot.qlb", QlbFromStaged(staged), Hex32(Crc(staged, 0, staged.size())), 4, 2};
}

// Module: the CRC covers 256 KiB; the file's last 4 bytes are sent as data.
Image ModuleImage() {
  Bytes file = BlankWithData(kModuleCrcLength, {0});
  file[file.size() - 1] = 0x12;
  return {"mod.exx", file, Hex32(Crc(file, 0, kModuleCrcLength)), 32, 30};
}

// Channel: 2 blocks and 1000 bytes; the last block is padded with zeros, the
// CRC covers the file only.
Image ChannelImage() {
  Bytes file = BlankWithData(2 * kBlockSize + 1000, {0, 1, 2});
  return {"chan.qlu", file, Hex32(Crc(file, 0, file.size())), 3, 0};
}

// Blank channel image of n blocks: quick to stream (a blank block is one frame).
Image BlankChannel(uint32_t n) {
  Bytes file(size_t{n} * kBlockSize, 0xFF);
  return {"blank.qlu", file, Hex32(Crc(file, 0, file.size())), n, n};
}

struct ModeCase {
  const char* name;
  Image (*image)();
  const char* simMode;
  std::vector<std::string> args;
  bool quiet;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class FlashEachMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FlashEachMode, UpgradesTheDeviceAndReportsTheCrc) {
  const ModeCase& c = GetParam();
  TempDir dir;
  const Image image = c.image();
  WriteFile(dir / image.file, image.bytes);
  SimProcess sim({"--mode", c.simMode});
  ASSERT_FALSE(sim.port().empty());

  const ProcessResult r = Flash(sim.port(), c.args, dir / image.file);
  const std::string verdict = sim.Verdict();
  ASSERT_EQ(r.exitCode, 0) << Describe(r) << verdict;

  EXPECT_EQ(DoneCrc(r), image.crc) << r.out;
  EXPECT_EQ(r.OutLines().back().rfind("done:", 0), 0u) << "the final line";
  EXPECT_EQ(verdict.rfind("verdict: ok", 0), 0u) << verdict;
  EXPECT_EQ(VerdictField(verdict, "mode"), c.simMode);
  EXPECT_EQ(VerdictField(verdict, "crc"), image.crc);
  EXPECT_EQ(VerdictField(verdict, "blocks"), std::to_string(image.blocks));
  EXPECT_EQ(VerdictField(verdict, "blanks"), std::to_string(image.blanks));
  EXPECT_EQ(r.err.find("ex_Send"), std::string::npos) << "nothing is logged without --trace";

  if (c.quiet) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.OutLines().size(), 1u) << r.out;
    return;
  }
  // stderr is not a terminal: one line per 10 %, rising, ending at 100 %.
  std::istringstream err(r.err);
  int last = 0, lines = 0;
  for (std::string line; std::getline(err, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("^progress +([0-9]+)%: block ([0-9]+) of ([0-9]+)")))
      continue;
    const int percent = std::stoi(m[1]);
    EXPECT_GE(percent, (last / 10 + 1) * 10) << line;
    EXPECT_EQ(m[3], std::to_string(image.blocks));
    last = percent;
    ++lines;
  }
  EXPECT_EQ(last, 100) << r.err;
  EXPECT_LE(lines, 10);
  EXPECT_GE(lines, std::min<int>(10, static_cast<int>(image.blocks)) / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FlashEachMode,
    ::testing::Values(ModeCase{"Firmware", FirmwareImage, "firmware", {}, false},
                      ModeCase{"Boot", BootImage, "boot", {"--mode", "boot"}, false},
                      ModeCase{"ModuleQuiet", ModuleImage, "module", {"--quiet"}, true},
                      ModeCase{"Channel", ChannelImage, "channel", {"--mode", "channel"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The JSON lines parse, and they tell what the device saw: the same blocks,
// the same repeat, the same CRC.
TEST(FlashJson, LinesParseAndTellTheSameStory) {
  TempDir dir;
  const Image image = BootImage();
  WriteFile(dir / image.file, image.bytes);
  SimProcess sim({"--mode", "boot", "--repeat-block", "0"});
  const ProcessResult r = Flash(sim.port(), {"--mode", "boot", "--json"}, dir / image.file);
  const std::string verdict = sim.Verdict();
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  WriteFile(dir / "out.jsonl", Bytes(r.out.begin(), r.out.end()));

  // Parsed by Python's json module; one flat line per object comes back.
  const char* script =
      "import json, sys\n"
      "for line in open(sys.argv[1]):\n"
      "    o = json.loads(line)\n"
      "    assert isinstance(o, dict), line\n"
      "    f = lambda k: str(o.get(k, '-')).lower()\n"
      "    print(o['event'], f('index'), f('offset'), f('blank'), f('repeat'), f('crc'),\n"
      "          f('blocks_expected'), f('exit'))\n";
  const ProcessResult py = RunProcess({"/usr/bin/env", "python3", "-c", script, dir / "out.jsonl"});
  ASSERT_EQ(py.exitCode, 0) << py.err << r.out;

  struct Event {
    std::string event, index, offset, blank, repeat, crc, expected, exit;
  };
  std::vector<Event> events;
  for (const auto& line : py.OutLines()) {
    std::istringstream in(line);
    Event e;
    in >> e.event >> e.index >> e.offset >> e.blank >> e.repeat >> e.crc >> e.expected >> e.exit;
    events.push_back(e);
  }
  ASSERT_GE(events.size(), 4u) << r.out;
  EXPECT_EQ(events[0].event, "begin");
  EXPECT_EQ(events[1].event, "start_frame_sent");
  EXPECT_EQ(events[2].event, "staged");
  EXPECT_EQ(events[2].expected, "4");
  EXPECT_EQ(events.back().event, "finished");
  EXPECT_EQ(events.back().crc, image.crc);
  EXPECT_EQ(events.back().exit, "0");
  EXPECT_EQ(VerdictField(verdict, "crc"), image.crc);

  // Block 0, block 0 again (the device asked for a repeat), then 1, 2, 3.
  const Bytes staged = BlankWithData(4 * kBlockSize, {0, 2});
  const std::vector<std::pair<int, bool>> expected{
      {0, false}, {0, true}, {1, false}, {2, false}, {3, false}};
  std::vector<Event> blocks;
  for (const auto& e : events)
    if (e.event == "block") blocks.push_back(e);
  ASSERT_EQ(blocks.size(), expected.size()) << r.out;
  EXPECT_EQ(VerdictField(verdict, "blocks"), std::to_string(blocks.size()));
  EXPECT_EQ(VerdictField(verdict, "repeats"), "1");
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("block event " + std::to_string(i));
    const auto [index, repeat] = expected[i];
    const bool blank = index == 1 || index == 3;
    EXPECT_EQ(blocks[i].index, std::to_string(index));
    EXPECT_EQ(blocks[i].offset, std::to_string(index * kBlockSize));
    EXPECT_EQ(blocks[i].repeat, repeat ? "true" : "false");
    EXPECT_EQ(blocks[i].blank, blank ? "true" : "false");
    EXPECT_EQ(blocks[i].crc, blank ? "-" : Hex32(Crc(staged, index * kBlockSize, kBlockSize)));
  }
}

// The simulator's pseudo-terminal leaves the tool's end at the kernel's
// defaults (XON/XOFF, CR/NL translation, echo, canonical input), as a USB
// adapter just plugged in has them, and its frames carry XON, XOFF, ^C, CR and
// LF (DevBootStart is 10 11 on the wire); the image holds every byte value.
TEST(FlashLine, KernelDefaultLineWithControlBytesUpgrades) {
  TempDir dir;
  Bytes file(2 * kBlockSize + 300);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i ^ (i >> 8));
  WriteFile(dir / "every-byte.qlu", file);
  SimProcess sim({"--mode", "channel", "--query", "--boot-start", "--control-bytes"});
  const ProcessResult r = Flash(sim.port(), {}, dir / "every-byte.qlu");
  const std::string verdict = sim.Verdict();
  ASSERT_EQ(r.exitCode, 0) << Describe(r) << verdict;
  EXPECT_EQ(verdict.rfind("verdict: ok", 0), 0u) << verdict;
  EXPECT_EQ(VerdictField(verdict, "crc"), Hex32(Crc(file, 0, file.size())));
  EXPECT_EQ(VerdictField(verdict, "mismatches"), "0");
}

// A module image short of the 256 KiB its CRC covers is streamed with zero
// padding: the start line and the JSON events say how many blocks carry the
// image and how many are padding.
TEST(FlashPadding, StartLineAndJsonCountThePadding) {
  TempDir dir;
  // 31 blocks of the file (one with data, thirty blank), then one of zeros.
  const Bytes file = BlankWithData(kModuleCrcLength - kBlockSize, {0});
  WriteFile(dir / "short.exx", file);
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "progress lines");
    SimProcess sim({"--mode", "module"});
    const ProcessResult r =
        Flash(sim.port(), json ? std::vector<std::string>{"--json"} : std::vector<std::string>{},
              dir / "short.exx");
    const std::string verdict = sim.Verdict();
    ASSERT_EQ(r.exitCode, 0) << Describe(r) << verdict;
    EXPECT_EQ(VerdictField(verdict, "blocks"), "32");
    if (!json) {
      EXPECT_NE(r.err.find("1 block is zero padding after the image's end, 31 carry the image"),
                std::string::npos)
          << r.err;
      continue;
    }
    WriteFile(dir / "out.jsonl", Bytes(r.out.begin(), r.out.end()));
    const char* script =
        "import json, sys\n"
        "for line in open(sys.argv[1]):\n"
        "    o = json.loads(line)\n"
        "    if o['event'] in ('begin', 'staged'):\n"
        "        print(o['event'], o['file_blocks'], o['padding_blocks'])\n";
    const ProcessResult py =
        RunProcess({"/usr/bin/env", "python3", "-c", script, dir / "out.jsonl"});
    ASSERT_EQ(py.exitCode, 0) << py.err << r.out;
    EXPECT_EQ(py.OutLines(), (std::vector<std::string>{"begin 31 1", "staged 31 1"})) << r.out;
  }
}

// A file name in Latin-1 (not UTF-8): every line still parses as strict
// UTF-8 JSON, the name's odd bytes as U+FFFD.
TEST(FlashJson, NamesThatAreNotUtf8StillGiveLinesThatParse) {
  TempDir dir;
  const Image image = BlankChannel(1);
  const std::string name = dir / "caf\xe9-\xff.qlu";
  WriteFile(name, image.bytes);
  SimProcess sim({"--mode", "channel"});
  const ProcessResult r = Flash(sim.port(), {"--json"}, name);
  sim.Verdict();
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  WriteFile(dir / "out.jsonl", Bytes(r.out.begin(), r.out.end()));
  const char* script =
      "import json, sys\n"
      "for line in open(sys.argv[1], encoding='utf-8', errors='strict'):\n"
      "    o = json.loads(line)\n"
      "    if o['event'] == 'begin': print(o['image'].encode('unicode_escape').decode())\n";
  const ProcessResult py = RunProcess({"/usr/bin/env", "python3", "-c", script, dir / "out.jsonl"});
  ASSERT_EQ(py.exitCode, 0) << py.err << r.out;
  ASSERT_EQ(py.OutLines().size(), 1u) << py.out;
  const std::string shown = py.OutLines()[0];
  EXPECT_NE(shown.find("caf\\ufffd-\\ufffd.qlu"), std::string::npos) << shown;
}

TEST(FlashTrace, FileHoldsTheTimestampedFrameTrace) {
  TempDir dir;
  Bytes file = BlankWithData(2 * kBlockSize, {0});  // block 0 data, block 1 blank
  WriteFile(dir / "t.qlu", file);
  SimProcess sim({"--mode", "channel"});
  const ProcessResult r = Flash(sim.port(), {"--trace", dir / "trace.txt"}, dir / "t.qlu");
  sim.Verdict();
  ASSERT_EQ(r.exitCode, 0) << Describe(r);

  const std::string trace = ReadText(dir / "trace.txt");
  std::istringstream in(trace);
  const std::regex shape(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(link|error|recv|send|\d+)\] .+$)");
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines)
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_GE(lines, 4);

  const uint32_t crc = Crc(file, 0, file.size());
  char crcLine[96];
  std::snprintf(crcLine, sizeof crcLine,
                "[send] ex_Send[CRC]: 0xc9fd, 0xc58d, 0x1023, 0x0, 0x%x = 0x%x", crc >> 16,
                crc & 0xFFFF);
  // In the order of the conversation.
  const std::vector<std::string> expected{
      "[link] " + sim.port() + " - Open Ok!",
      "[send] Send[ReqUpgradeF:-1]: 0xc9fd, 0xc58d, 0x1042, 0x1, 0xc",  // channel start frame
      // The device's frames are there too, so the trace tells both sides.
      "[recv] Recv[ResUpgradeChannel-Header]: code 0x1043, status 0x0",
      "[send] ex_Send[crc=" + Hex32(Crc(file, 0, kBlockSize)) + "]: 0xc9fd, 0xc58d, 0x1020, 0x0",
      "[recv] Recv[DevNextBlock-Header]: code 0x1021, status 0x0",
      "[send] ex_Send[NON_DATA]: 0xc9fd, 0xc58d, 0x1020, 0x1, 0x0 = 0x0",
      "[recv] Recv[DevCrcRequest-Header]: code 0x1023",
      crcLine,
  };
  size_t at = 0;
  for (const auto& text : expected) {
    const size_t found = trace.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << text << "\n" << trace;
    at = found;
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(FlashTrace, AppendKeepsEarlierRunsAndPlainTraceStartsAfresh) {
  TempDir dir;
  const Image image = BlankChannel(1);
  WriteFile(dir / image.file, image.bytes);
  const std::string trace = dir / "trace.txt";
  auto run = [&](std::vector<std::string> args) {
    SimProcess sim({"--mode", "channel"});
    args.insert(args.begin(), {"--trace", trace});
    const ProcessResult r = Flash(sim.port(), args, dir / image.file);
    sim.Verdict();
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
  };
  run({});
  run({"--trace-append"});
  run({"--trace-append"});
  std::string text = ReadText(trace);
  EXPECT_EQ(Count(text, " - Open Ok!"), 3u) << text;
  EXPECT_EQ(Count(text, "---- new run ----"), 2u) << text;
  run({});
  text = ReadText(trace);
  EXPECT_EQ(Count(text, " - Open Ok!"), 1u) << text;
}

// `flash --json ... | head -3`: the reader goes away after three lines. The
// tool is not killed mid-block: it stops at a frame boundary, closes the
// port and says so, with the status a shell gives a pipeline's writer.
TEST(FlashFailures, ClosedOutputPipeStopsCleanlyWithExit141) {
  TempDir dir;
  const Image image = BlankChannel(60);  // about 4 s of blank blocks
  WriteFile(dir / image.file, image.bytes);
  SimProcess sim({"--mode", "channel"});
  Process flash({kTool, "flash", "--port", sim.port(), "--json", dir / image.file});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(flash.ReadLine(20).has_value());
  flash.CloseOutput();
  const ProcessResult r = flash.Finish(30);
  const std::string verdict = sim.Verdict();
  EXPECT_EQ(r.signal, 0) << "killed by a signal";
  ASSERT_EQ(r.exitCode, 141) << Describe(r);
  EXPECT_NE(r.err.find("t42rm-upgrade: stopped: standard output was closed (the reader of the "
                       "pipe ended) after block "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("; the port was closed"), std::string::npos) << r.err;
  // Stopped early, not run on to its end.
  EXPECT_EQ(verdict.rfind("verdict: ok", 0), std::string::npos) << verdict;
  const std::string blocks = VerdictField(verdict, "blocks");
  EXPECT_LT(std::stoi(blocks.empty() ? "0" : blocks), 60) << verdict;
}

// Runs flash with stderr on a terminal of its own (a pseudo-terminal of the
// given width, left in its default line settings) and TERM set; returns what
// the terminal received, or empty on failure.
std::string FlashOnATerminal(const std::string& port, const std::string& image, int columns,
                             const std::string& term, int& exitCode) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
  const std::string slavePath = ::ptsname(master);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int slave = ::open(slavePath.c_str(), O_RDWR);
    ::ioctl(slave, TIOCSWINSZ, &size);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(slave, 2);
    ::setenv("TERM", term.c_str(), 1);
    ::execl(kTool.c_str(), kTool.c_str(), "flash", "--port", port.c_str(), image.c_str(),
            static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  int status = 0;
  for (bool exited = false;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        screen.append(buf, static_cast<size_t>(n));
        continue;
      }
    }
    if (exited) break;  // drained after the exit
    exited = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  ::close(master);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return screen;
}

// The bar as a user's terminal shows it: never as wide as the terminal (a
// full line wraps), and plain lines without cursor control on a dumb one.
TEST(FlashOnATerminal, BarFitsTheTerminalAndADumbOneGetsPlainLines) {
  TempDir dir;
  const Image image = BlankChannel(6);
  WriteFile(dir / image.file, image.bytes);
  struct Case {
    int columns;
    const char* term;
  };
  for (const Case c : {Case{40, "xterm"}, Case{200, "xterm"}, Case{80, "dumb"}}) {
    SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.columns));
    SimProcess sim({"--mode", "channel"});
    int exitCode = -1;
    const std::string screen = FlashOnATerminal(sim.port(), dir / image.file, c.columns, c.term, exitCode);
    sim.Verdict();
    ASSERT_EQ(exitCode, 0) << screen;
    const bool dumb = std::string(c.term) == "dumb";
    EXPECT_EQ(screen.find('\x1b') == std::string::npos, dumb) << screen;
    int bars = 0;
    std::string segment;
    std::istringstream in(screen);
    while (std::getline(in, segment, '\r')) {
      for (const char* code : {"\x1b[K", "\x1b[A", "\n"})
        for (size_t at; (at = segment.find(code)) != std::string::npos;)
          segment.erase(at, std::strlen(code));
      if (segment.rfind("[", 0) != 0) continue;
      ++bars;
      EXPECT_LT(segment.size(), static_cast<size_t>(c.columns)) << segment;
      if (c.columns >= 200) {
        EXPECT_NE(segment.find(" blocks "), std::string::npos) << segment;
      }
    }
    if (dumb) {
      EXPECT_EQ(bars, 0);
      EXPECT_NE(screen.find("progress 100%: block 6 of 6"), std::string::npos) << screen;
    } else {
      EXPECT_GE(bars, 6) << screen;
    }
  }
}

TEST(FlashFailures, SilentDeviceEndsWithExit4AfterTheTimeout) {
  TempDir dir;
  const Image image = BlankChannel(4);
  WriteFile(dir / image.file, image.bytes);
  SimProcess sim({"--mode", "channel", "--silent-after", "0"});
  const ProcessResult r = Flash(sim.port(), {"--timeout", "2"}, dir / image.file);
  sim.Verdict();
  ASSERT_EQ(r.exitCode, 4) << Describe(r);
  EXPECT_NE(r.err.find("no answer from the device for 2 s after block 1 of 4"), std::string::npos)
      << r.err;
  // It waits the whole timeout, and not the default 30 s.
  EXPECT_GE(r.seconds, 2.0);
  EXPECT_LT(r.seconds, 2.0 + 6.0);
}

TEST(FlashFailures, UnpluggedDeviceEndsWithExit5) {
  TempDir dir;
  const Image image = BlankChannel(4);
  WriteFile(dir / image.file, image.bytes);
  SimProcess sim({"--mode", "channel", "--hangup-after", "1"});
  const ProcessResult r = Flash(sim.port(), {}, dir / image.file);
  sim.Verdict();
  ASSERT_EQ(r.exitCode, 5) << Describe(r);
  // In the user's words first, the system's reason in parentheses at the end.
  const std::regex lost(
      "t42rm-upgrade: the device stopped answering and the line hung up after block 2 of 4: "
      "cable unplugged or device powered off\\? \\(.+\\)\n");
  EXPECT_TRUE(std::regex_search(r.err, lost)) << r.err;
  EXPECT_LT(r.seconds, 20.0) << "lost, not timed out";
}

TEST(FlashFailures, BusyPortIsNamedAsBusy) {
  TempDir dir;
  const Image image = BlankChannel(1);
  WriteFile(dir / image.file, image.bytes);
  SimProcess sim({"--mode", "channel"});
  auto holder = CreatePlatformSerialDevice();
  ASSERT_TRUE(holder->Open(sim.port())) << holder->LastError().Describe();
  const ProcessResult r = Flash(sim.port(), {}, dir / image.file);
  holder->Close();
  ASSERT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_NE(r.err.find("cannot open " + sim.port() + ": the port is busy"), std::string::npos)
      << r.err;
}

TEST(FlashFailures, CtrlCClosesThePortAndExits130) {
  TempDir dir;
  const Image image = BlankChannel(4);
  WriteFile(dir / image.file, image.bytes);
  // The device goes quiet after block 1, so the transfer is surely under way.
  SimProcess sim({"--mode", "channel", "--silent-after", "1"});
  Process flash({kTool, "flash", "--port", sim.port(), "--json", dir / image.file});
  bool sawBlock = false;
  while (auto line = flash.ReadLine(20)) {
    if (line->find("\"event\":\"block\",\"index\":1") != std::string::npos) {
      sawBlock = true;
      break;
    }
  }
  ASSERT_TRUE(sawBlock);
  const auto signalled = std::chrono::steady_clock::now();
  flash.Signal(SIGINT);
  const ProcessResult r = flash.Finish(20);
  const double afterSignal =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  sim.Verdict();
  ASSERT_EQ(r.exitCode, 130) << Describe(r);
  EXPECT_NE(r.err.find("interrupted after block 2 of 4; the port was closed"), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("{\"event\":\"failed\",\"exit\":130,"), std::string::npos) << r.out;
  EXPECT_LT(afterSignal, 10.0) << "ended by the signal, not by the 30 s timeout";
}

TEST(Demo, UpgradesTheBuiltInSimulator) {
  const ProcessResult r = RunProcess({kTool, "demo"}, 90);
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const std::string crc = DoneCrc(r);
  ASSERT_FALSE(crc.empty()) << r.out;
  std::string verdict;
  for (const auto& l : r.OutLines())
    if (l.rfind("demo: simulator verdict:", 0) == 0) verdict = l.substr(16);
  EXPECT_EQ(verdict.rfind("verdict: ok mode=firmware", 0), 0u) << r.out;
  EXPECT_EQ(VerdictField(verdict, "crc"), crc);
  EXPECT_EQ(VerdictField(verdict, "blocks"), "192");
}

}  // namespace
}  // namespace t42rm::clitest
