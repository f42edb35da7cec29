// The pure parts of the production-line modes: port patterns, reading event
// lines back, a device's state from its events, the batch's exit status, the
// station's choice of ports, the record line and the child's command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/batch/batch_setup.h"
#include "cli/batch/device_record.h"
#include "cli/batch/device_runner.h"
#include "cli/batch/device_state.h"
#include "cli/flash/exit_status.h"
#include "cli/batch/glob_match.h"
#include "cli/views/events.h"
#include "cli/batch/multi_flash.h"
#include "cli/batch/station.h"
#include "common/base_global.h"

namespace t42rm::cli {
namespace {

// --- Patterns ---

struct GlobCase {
  const char* pattern;
  const char* text;
  bool match;
};

TEST(GlobMatch, TableOfCases) {
  const GlobCase cases[] = {
      {"/dev/ttyUSB*", "/dev/ttyUSB0", true},
      {"/dev/ttyUSB*", "/dev/ttyUSB", true},
      {"/dev/ttyUSB*", "/dev/ttyACM0", false},
      {"/dev/serial/by-id/*FTDI*", "/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0", true},
      {"/dev/serial/by-id/*FTDI*", "/dev/serial/by-id/usb-Prolific_2303-if00-port0", false},
      // A wildcard never crosses a folder.
      {"/dev/*", "/dev/serial/by-id/x", false},
      {"/dev/*/by-id/x", "/dev/serial/by-id/x", true},
      {"/tmp/s/slot?", "/tmp/s/slot1", true},
      {"/tmp/s/slot?", "/tmp/s/slot10", false},
      {"/tmp/s/slot?", "/tmp/s/slot", false},
      {"slot[0-3]", "slot2", true},
      {"slot[0-3]", "slot4", false},
      {"slot[!0-3]", "slot4", true},
      {"slot[!0-3]", "slot2", false},
      {"slot[abc]", "slotb", true},
      {"a\\*b", "a*b", true},
      {"a\\*b", "axb", false},
      {"unclosed[", "unclosed[", true},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"*a*b*c", "xaxbxc", true},
      {"*a*b*c", "xaxbxcx", false},
      {"**", "anything", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GlobMatch(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

TEST(GlobMatch, FolderToLookIn) {
  EXPECT_EQ(GlobFolder("/dev/serial/by-id/*FTDI*"), "/dev/serial/by-id");
  EXPECT_EQ(GlobFolder("/tmp/slots/slot?"), "/tmp/slots");
  EXPECT_EQ(GlobFolder("/dev/tty*"), "/dev");
  EXPECT_EQ(GlobFolder("/*"), "/");
  EXPECT_EQ(GlobFolder("COM*"), "");
  EXPECT_EQ(GlobFolder("/tmp/*/slot1"), "");  // a wildcard in the folder part
}

// --- One device's state ---

events::FlashEvent Event(const std::string& text) {
  auto e = events::ParseFlashEvent(text);
  EXPECT_TRUE(e) << text;
  return e ? *e : events::FlashEvent{events::Warning{}};
}

events::Json Object(const std::string& line) {
  return events::Json::parse(line, nullptr, /*allow_exceptions=*/false);
}

TEST(DeviceState, FollowsTheEventsOfACleanUpgrade) {
  DeviceState d;
  d.port = "/dev/ttyUSB0";
  const char* events[] = {
      R"({"event":"begin","port":"/dev/ttyUSB0","blocks_planned":4,"data_blocks":2})",
      R"({"event":"start_frame_sent","mode":"channel","size":32768})",
      R"({"event":"staged","blocks_expected":4,"image_crc":"5b45acd3"})",
      R"({"event":"block","index":0,"blank":false,"repeat":false,"done":1,"expected":4})",
      R"({"event":"block","index":0,"blank":false,"repeat":true,"done":1,"expected":4})",
      R"({"event":"block","index":1,"blank":false,"repeat":false,"done":2,"expected":4})",
      R"({"event":"block","index":2,"blank":true,"repeat":false,"done":3,"expected":4})",
  };
  for (const char* e : events) ApplyEvent(d, Event(e));
  EXPECT_EQ(d.phase, DevicePhase::kStreaming);
  EXPECT_EQ(d.done, 3u);
  EXPECT_EQ(d.expected, 4u);
  EXPECT_EQ(d.Percent(), 75);
  EXPECT_EQ(d.dataBlocks, 3u);  // the repeat went out as data again
  EXPECT_EQ(d.blankBlocks, 1u);
  EXPECT_EQ(d.repeats, 1u);
  EXPECT_EQ(d.imageCrc, "5b45acd3");

  ApplyEvent(d, Event(R"({"event":"finished","exit":0,"crc":"5b45acd3","seconds":2.5})"));
  ApplyExit(d, kExitDone, 0, "");
  EXPECT_EQ(d.phase, DevicePhase::kDone);
  EXPECT_EQ(d.exitStatus, kExitDone);
  EXPECT_EQ(d.Percent(), 100);
  // A line that is no event of the child's is not read as one.
  EXPECT_FALSE(events::ParseFlashEvent(R"({"event":"something new"})"));
}

struct EndCase {
  const char* name;
  std::vector<std::string> events;
  int exitCode;
  int signal;
  std::string lastError;
  DevicePhase phase;
  int exitStatus;
  std::string messageHas;
};

TEST(DeviceState, EndsAsTheProcessSays) {
  const EndCase cases[] = {
      {"failed event gives the message", {R"({"event":"failed","exit":4,"message":"no answer"})"},
       4, 0, "t42rm-upgrade: other", DevicePhase::kFailed, 4, "no answer"},
      {"no event: the last error line", {}, 3, 0, "cannot open /dev/x: busy", DevicePhase::kFailed,
       3, "busy"},
      {"no event, no line", {}, 2, 0, "", DevicePhase::kFailed, 2, "exit status 2"},
      {"crash", {R"({"event":"block","done":1,"expected":4})"}, -1, 11, "", DevicePhase::kFailed,
       kExitDeviceLost, "signal 11"},
      // Exit 0 without the finished event is not vouched for as done.
      {"exit 0 without a result", {R"({"event":"staged","blocks_expected":4})"}, 0, 0, "",
       DevicePhase::kFailed, kExitDeviceLost, "without a result"},
      {"interrupted", {R"({"event":"failed","exit":130,"message":"interrupted after block 1 of 4"})"},
       130, 0, "", DevicePhase::kFailed, 130, "interrupted"},
      // Caught by a Ctrl-C on its way out after the overall CRC went: done.
      {"finished, then a signal", {R"({"event":"finished","exit":0,"crc":"5b45acd3"})"}, -1, 2, "",
       DevicePhase::kDone, 0, ""},
      {"finished, then a failing exit", {R"({"event":"finished","exit":0})"}, 5, 0,
       "t42rm-upgrade: lost", DevicePhase::kFailed, 5, "lost"},
  };
  for (const auto& c : cases) {
    DeviceState d;
    for (const auto& e : c.events) ApplyEvent(d, Event(e));
    ApplyExit(d, c.exitCode, c.signal, c.lastError);
    EXPECT_EQ(d.phase, c.phase) << c.name;
    EXPECT_EQ(d.exitStatus, c.exitStatus) << c.name;
    EXPECT_NE(d.message.find(c.messageHas), std::string::npos) << c.name << ": " << d.message;
    EXPECT_TRUE(d.Ended()) << c.name;
  }
}

TEST(BatchExitStatus, MostSeriousFirst) {
  struct Case {
    std::vector<int> statuses;
    int expected;
  };
  const Case cases[] = {
      {{}, 0},
      {{0, 0, 0}, 0},
      {{0, 2, 0}, 2},
      {{2, 3}, 3},
      {{3, 2}, 3},
      {{4, 3, 2}, 4},
      {{2, 5, 4}, 5},
      {{5, 130}, 130},
      {{1, 0}, 1},
      {{1, 2}, 2},
  };
  for (const auto& c : cases) {
    std::string label;
    for (int s : c.statuses) label += std::to_string(s) + " ";
    EXPECT_EQ(BatchExitStatus(c.statuses), c.expected) << label;
  }
}

// The ending shared by a batch and the station: the devices' statuses as
// they end, folded into the worst, then our own stop (a signal number).
TEST(BatchEndStatus, WorstDeviceThenOurOwnStop) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // in the order the devices ended
    int stop;
    int expected;
  };
  const Case cases[] = {
      {"no device", {}, 0, kExitDone},
      {"every device done", {0, 0, 0}, 0, kExitDone},
      {"lost above silent above no port above refused", {2, 4, 3, 5, 0}, 0, kExitDeviceLost},
      {"looping ranks with lost: the first stays", {6, 5}, 0, kExitDeviceLooping},
      {"lost ranks with looping: the first stays", {5, 6}, 0, kExitDeviceLost},
      {"a usage failure only above done", {0, 1, 0}, 0, kExitUsage},
      // A device's process interrupted on its own (not by us): its status.
      {"a device interrupted, no stop of ours", {0, 130}, 0, 130},
      {"interrupted above lost", {5, 130, 2}, 2, 130},
      {"our Ctrl-C over a device's own signal", {0, 143}, 2, 130},
      {"our closed output", {0, 130, 4}, kSignalOutputClosed, kExitOutputClosed},
      {"our termination request", {130}, 15, 143},
      // Stopped after every device had ended: nothing was left unfinished.
      {"stop after the devices ended", {0, 5}, 2, kExitDeviceLost},
      {"stop before any device", {}, 2, kExitDone},
  };
  for (const auto& c : cases) {
    int worst = kExitDone;
    for (const int s : c.statuses) worst = WorseExitStatus(worst, s);
    EXPECT_EQ(BatchEndStatus(worst, c.stop), c.expected) << c.name;
  }
}

// --- The station's choice of ports ---

TEST(StationTracker, StartsASettledPortOnceAndForgetsOneThatLeft) {
  using V = std::vector<std::string>;
  struct Step {
    V present;
    V start;
    V gone;
  };
  const std::vector<Step> steps = {
      {{"A"}, {}, {}},          // seen once: not settled yet
      {{"A", "B"}, {"A"}, {}},  // A settled
      {{"A", "B"}, {"B"}, {}},  // B settled; A not again
      {{"A", "B"}, {}, {}},
      {{"B"}, {}, {"A"}},       // A unplugged
      {{"A", "B"}, {}, {}},     // A back...
      {{"A", "B"}, {"A"}, {}},  // ...and upgraded again
      {{"C"}, {}, {"A", "B"}},  // C only seen once before it left again
      {{}, {}, {}},
  };
  StationTracker tracker(2);
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto c = tracker.Update(steps[i].present);
    EXPECT_EQ(c.start, steps[i].start) << "step " << i;
    EXPECT_EQ(c.gone, steps[i].gone) << "step " << i;
  }
}

TEST(StationTracker, AFlickeringPortIsNeverStarted) {
  StationTracker tracker(2);
  for (int i = 0; i < 6; ++i) {
    const auto c = tracker.Update(i % 2 ? std::vector<std::string>{"A"} : std::vector<std::string>{});
    EXPECT_TRUE(c.start.empty()) << i;
    EXPECT_TRUE(c.gone.empty()) << i;
  }
}

TEST(MatchingPorts, ByPathOrByIdName) {
  const std::vector<SerialPortInfo> list = {
      {"/dev/ttyS0", "16550A", "", ""},
      {"/dev/ttyUSB0", "FTDI FT232R", "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "A1"},
      {"/dev/ttyUSB1", "Prolific", "/dev/serial/by-id/usb-Prolific_2303-if00-port0", ""},
      {"/tmp/slots/slot1", "", "", ""},
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(MatchingPorts(list, "/dev/serial/by-id/*FTDI*"),
            V{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"});
  EXPECT_EQ(MatchingPorts(list, "/dev/ttyUSB*"), (V{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
  EXPECT_EQ(MatchingPorts(list, "/tmp/slots/slot*"), V{"/tmp/slots/slot1"});
  EXPECT_EQ(MatchingPorts(list, "/dev/ttyACM*"), V{});
  EXPECT_EQ(MatchingPorts(list, "").size(), list.size());
}

// --- The record and the child's command line ---

// 2026-12-12 21:29:31.854 to 21:30:05.104 UTC.
const UnitTimes kTimes = [] {
  using namespace std::chrono;
  const sys_time<milliseconds> end =
      sys_days{year{2026} / 12 / 12} + hours{21} + minutes{30} + seconds{5} + milliseconds{104};
  return UnitTimes{end - milliseconds{33250}, end};
}();

TEST(DeviceRecord, OneParsableLineWithEveryField) {
  DeviceState d;
  d.port = "/dev/ttyUSB0";
  d.phase = DevicePhase::kFailed;
  d.exitStatus = 4;
  d.message = "no answer from the device for 30 s after block 2 of 4";
  d.seconds = 33.25;
  d.dataBlocks = 2;
  d.blankBlocks = 1;
  d.repeats = 1;
  d.imageCrc = "5b45acd3";
  const ImageIdentity image{"fw.qlb", "/images/fw.qlb", 1703936, 0xbf1a5c5c, kModeFirmware, ""};
  const PortIdentity port{"/dev/serial/by-id/usb-FTDI-A1", "A1"};
  const std::string line = DeviceRecordLine(d, image, port, {}, kTimes);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto o = Object(line);
  ASSERT_TRUE(o.is_object()) << line;
  EXPECT_EQ(o["time"], "2026-12-12T21:30:05Z");
  EXPECT_EQ(o["port"], "/dev/ttyUSB0");
  EXPECT_EQ(o["by_id"], "/dev/serial/by-id/usb-FTDI-A1");
  EXPECT_EQ(o["adapter_serial"], "A1");
  EXPECT_EQ(o["image"], "fw.qlb");
  EXPECT_EQ(o["image_size"], 1703936);
  EXPECT_EQ(o["image_file_crc"], "bf1a5c5c");
  EXPECT_EQ(o["mode"], "firmware");
  EXPECT_EQ(o["result"], "failed");
  EXPECT_EQ(o["exit"], 4);
  EXPECT_EQ(o["message"], d.message);
  EXPECT_DOUBLE_EQ(o["seconds"].get<double>(), 33.25);
  EXPECT_EQ(o["data_blocks"], 2);
  EXPECT_EQ(o["blank_blocks"], 1);
  EXPECT_EQ(o["repeats"], 1);
  // Staged with that CRC, but it went silent before the CRC was sent.
  EXPECT_FALSE(o.contains("streamed_crc")) << line;
}

// The streamed CRC is in the record exactly when the unit was sent it: the
// child's finished event (which follows the CRC on the wire), even if a
// Ctrl-C caught the process on its way out; never after staging alone.
TEST(DeviceRecord, StreamedCrcOnlyWhenTheOverallCrcWasSent) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    int exitCode;
    int signal;
    bool hasCrc;
  };
  const std::string staged =
      R"({"event":"staged","blocks_expected":4,"image_crc":"5b45acd3"})";
  const std::string block = R"({"event":"block","done":1,"expected":4})";
  const std::string finished = R"({"event":"finished","exit":0,"crc":"5b45acd3"})";
  const std::vector<Case> cases = {
      {"done", {staged, block, finished}, 0, 0, true},
      {"done, then Ctrl-C on the way out", {staged, block, finished}, -1, 2, true},
      {"silent after a block", {staged, block, R"({"event":"failed","exit":4,"message":"x"})"},
       4, 0, false},
      {"lost: the process crashed", {staged, block}, -1, 11, false},
      {"interrupted mid-transfer", {staged, block}, 130, 0, false},
      {"exit 0 without the finished event", {staged, block}, 0, 0, false},
  };
  const ImageIdentity image{"c.qlu", "/images/c.qlu", 32768, 0x5b45acd3, kModeChannel, ""};
  for (const Case& c : cases) {
    DeviceState d;
    d.port = "/dev/ttyUSB0";
    for (const auto& e : c.events) ApplyEvent(d, Event(e));
    ApplyExit(d, c.exitCode, c.signal, "");
    const auto o = Object(DeviceRecordLine(d, image, {}, {}, kTimes));
    ASSERT_TRUE(o.is_object()) << c.name;
    EXPECT_EQ(o.contains("streamed_crc"), c.hasCrc) << c.name;
    if (c.hasCrc) {
      EXPECT_EQ(o["streamed_crc"], "5b45acd3") << c.name;
    }
  }
}

TEST(DeviceRecord, PortIdentityFromTheList) {
  const std::vector<SerialPortInfo> list = {
      {"/dev/ttyUSB0", "FTDI", "/dev/serial/by-id/usb-FTDI-A1", "A1"},
  };
  const PortIdentity byPath = IdentifyPort("/dev/ttyUSB0", list);
  EXPECT_EQ(byPath.byIdPath, "/dev/serial/by-id/usb-FTDI-A1");
  EXPECT_EQ(byPath.serialNumber, "A1");
  const PortIdentity byId = IdentifyPort("/dev/serial/by-id/usb-FTDI-A1", list);
  EXPECT_EQ(byId.serialNumber, "A1");
  const PortIdentity unknown = IdentifyPort("/dev/ttyUSB7", list);
  EXPECT_TRUE(unknown.byIdPath.empty());
  EXPECT_TRUE(unknown.serialNumber.empty());
}

// A station may be killed mid-shift: each record must be on disk (readable
// through another handle) as soon as Append returns, while the file is still
// open, and a later run adds to the file instead of starting it afresh.
TEST(RecordFile, EachLineIsInTheFileWhileTheWriterIsStillOpen) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("t42rm-record-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "rec.log").string();
  auto onDisk = [&path] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    RecordFile record;
    ASSERT_TRUE(record.Open(path)) << record.error();
    ASSERT_TRUE(record.Append(R"({"event":"device","port":"a"})"));
    EXPECT_EQ(onDisk(), "{\"event\":\"device\",\"port\":\"a\"}\n")
        << "the record is not in the file until the writer closes it";
    ASSERT_TRUE(record.Append(R"({"event":"device","port":"b"})"));
    EXPECT_EQ(onDisk().size(), 2 * std::string(R"({"event":"device","port":"a"})" "\n").size());
  }
  RecordFile next;
  ASSERT_TRUE(next.Open(path)) << next.error();
  ASSERT_TRUE(next.Append("{}"));
  const std::string text = onDisk();
  EXPECT_EQ(text.rfind("{\"event\":\"device\",\"port\":\"a\"}\n", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 3), "{}\n") << text;

  RecordFile nowhere;
  EXPECT_FALSE(nowhere.Open((dir / "no" / "such" / "folder.log").string()));
  EXPECT_NE(nowhere.error().find("cannot write the record file"), std::string::npos);
  EXPECT_FALSE(nowhere.Append("{}"));
  fs::remove_all(dir);
}

TEST(ChildArguments, FlashWithJsonForOnePort) {
  ChildCommand c;
  c.program = "/opt/t42rm-upgrade";
  c.flash.image = "-odd name.qlu";
  c.flash.mode = kModeChannel;
  c.flash.timeoutSeconds = 2.5;
  c.flash.force = true;
  c.flash.trace = "/tmp/trace";
  const std::vector<std::string> expected = {
      "/opt/t42rm-upgrade", "flash", "--json", "--port", "/dev/serial/by-id/usb-X",
      "--mode", "channel", "--timeout", "2.5", "--force", "--trace", "/tmp/trace.usb-X",
      "--", "-odd name.qlu"};
  EXPECT_EQ(ChildArguments(c, "/dev/serial/by-id/usb-X"), expected);

  // A repeat limit of the batch's own reaches every device's process.
  c.flash.repeatLimit = 3;
  std::vector<std::string> limited = expected;
  limited.insert(limited.begin() + 9, {"--repeat-limit", "3"});
  EXPECT_EQ(ChildArguments(c, "/dev/serial/by-id/usb-X"), limited);
}

// --- The image of a batch, read once ---

class NoteView final : public BatchView {
 public:
  void Note(const std::string& text) override { notes.push_back(text); }
  void Summary(const std::vector<DeviceState>&, const Tally&, int) override {}
  std::vector<std::string> notes;
};

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The devices' processes are given a private copy of the bytes that were
// checked and recorded; the file replaced on disk afterwards reaches no unit,
// and is said once before the next unit starts. The copy goes with the batch.
TEST(PrepareBatch, DevicesGetAPrivateCopyOfTheCheckedBytes) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("t42rm-imagecopy-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path original = dir / "chan.qlu";
  const std::string first(8192, '\x11');
  std::ofstream(original, std::ios::binary) << first;

  BatchOptions o;
  o.flash.image = original.string();
  o.program = "/bin/true";  // ends at once, without a result
  NoteView view;
  RecordFile record;
  int status = -1;
  auto setup = PrepareBatch(o, view, record, status);
  ASSERT_TRUE(setup) << (view.notes.empty() ? "" : view.notes.back());
  const fs::path copy = setup->command.flash.image;
  EXPECT_NE(copy, original);
  EXPECT_EQ(copy.filename(), "chan.qlu") << "the extension still says the mode";
  EXPECT_EQ(ReadBytes(copy), first);
  EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The record names the file given, with the copy's size and CRC.
  EXPECT_EQ(setup->image.name, "chan.qlu");
  EXPECT_EQ(setup->image.path, original.string());
  EXPECT_EQ(setup->image.size, 8192);
  EXPECT_EQ(setup->image.fileCrc,
            Crc32(reinterpret_cast<const uint8_t*>(first.data()), first.size()));

  {
    DeviceRunner runner(setup->command, view, nullptr, setup->image, true);
    runner.WatchImage(setup->imageCopy.get());
    runner.Start("/dev/unit1", {});
    EXPECT_TRUE(view.notes.empty()) << view.notes.front();
    // Replaced during the shift, by a file of another size and content.
    fs::remove(original);
    std::ofstream(original, std::ios::binary) << std::string(4096, '\x22');
    runner.Start("/dev/unit2", {});
    runner.Start("/dev/unit3", {});
    ASSERT_EQ(view.notes.size(), 1u) << "said once";
    EXPECT_NE(view.notes[0].find(original.string() + " has changed on disk"), std::string::npos)
        << view.notes[0];
    EXPECT_NE(view.notes[0].find("8192 bytes, CRC-32 "), std::string::npos) << view.notes[0];
    while (runner.Running() > 0)
      runner.Pump(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  }
  EXPECT_EQ(ReadBytes(copy), first) << "the units' bytes changed";
  setup.reset();
  EXPECT_FALSE(fs::exists(copy.parent_path())) << "the private copy was left behind";
  fs::remove_all(dir);
}

// Every value of --port and --ports, in order; each device flashed once, a
// repeat (by name or by another name of the same device) said on one line.
TEST(ChoosePorts, EveryGivenPortOnceAndTheRepeatsSaid) {
  using V = std::vector<std::string>;
  // Two names of one device, as a by-id link and its target are.
  const auto deviceOf = [](const std::string& port) {
    return port == "/dev/serial/by-id/usb-A1" ? std::string("/dev/ttyUSB0") : port;
  };
  struct Case {
    V given;
    V ports;
    std::string note;
  };
  const std::vector<Case> cases = {
      {{"/dev/a", "/dev/b,/dev/c"}, {"/dev/a", "/dev/b", "/dev/c"}, ""},
      {{"/dev/b,/dev/c", "/dev/a"}, {"/dev/b", "/dev/c", "/dev/a"}, ""},
      {{",/dev/a,,"}, {"/dev/a"}, ""},
      {{}, {}, ""},
      {{"/dev/a", "/dev/b,/dev/a"},
       {"/dev/a", "/dev/b"},
       "each device is flashed once: /dev/a was given again"},
      {{"/dev/ttyUSB0", "/dev/serial/by-id/usb-A1,/dev/ttyUSB0", "/dev/b"},
       {"/dev/ttyUSB0", "/dev/b"},
       "each device is flashed once: /dev/serial/by-id/usb-A1 is the same "
       "device as /dev/ttyUSB0; /dev/ttyUSB0 was given again"},
  };
  for (const Case& c : cases) {
    const PortChoice choice = ChoosePorts(c.given, deviceOf);
    EXPECT_EQ(choice.ports, c.ports) << ::testing::PrintToString(c.given);
    EXPECT_EQ(choice.note, c.note) << ::testing::PrintToString(c.given);
  }
}

TEST(ChoosePorts, PortDeviceFollowsLinksAndLeavesPlainNamesAlone) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("t42rm-portdevice-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "by-id");
  const std::filesystem::path device = dir / "ttyUSB0";
  std::ofstream(device).put('x');
  std::filesystem::create_symlink(device, dir / "by-id" / "usb-A1");
  std::filesystem::create_symlink(dir / "by-id" / "usb-A1", dir / "slot1");  // a link to a link
  const std::string real = std::filesystem::canonical(device).string();
  EXPECT_EQ(PortDevice((dir / "by-id" / "usb-A1").string()), real);
  EXPECT_EQ(PortDevice((dir / "slot1").string()), real);
  EXPECT_EQ(PortDevice(device.string()), device.string());
  EXPECT_EQ(PortDevice("COM3"), "COM3");
  EXPECT_EQ(PortDevice((dir / "missing").string()), (dir / "missing").string());
  const std::vector<std::string> given{device.string(), (dir / "slot1").string()};
  EXPECT_EQ(ChoosePorts(given, PortDevice).ports, std::vector<std::string>{device.string()});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace t42rm::cli

namespace t42rm::cli {
namespace {

// Links in a watched folder: a port from the first time the link leads
// somewhere until the link itself is removed.
TEST(SystemPortSource, ALinkIsAPortUntilItIsRemovedEvenIfItsDeviceGoes) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("t42rm-ports-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path device = dir / "device";
  const fs::path slot = dir / "slot1";
  auto listed = [&](SystemPortSource& source) {
    std::vector<std::string> names;
    for (const auto& p : source.List())
      if (p.path.rfind(dir.string(), 0) == 0) names.push_back(p.path);
    return names;
  };
  using V = std::vector<std::string>;
  SystemPortSource source((dir / "slot*").string());

  fs::create_symlink(device, slot);  // leads nowhere yet
  std::ofstream(dir / "other") << "x";  // does not match
  EXPECT_EQ(listed(source), V{});
  std::ofstream(device) << "x";
  EXPECT_EQ(listed(source), V{slot.string()});
  fs::remove(device);  // the unit's device went; the link stays
  EXPECT_EQ(listed(source), V{slot.string()});
  std::ofstream(device) << "x";  // another program's device under the old name
  EXPECT_EQ(listed(source), V{slot.string()});
  fs::remove(slot);
  EXPECT_EQ(listed(source), V{});
  fs::remove(device);
  fs::create_symlink(device, slot);  // a new link that leads nowhere: not a port
  EXPECT_EQ(listed(source), V{});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace t42rm::cli
