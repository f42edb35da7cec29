// The station in-process through its port-list seam: a list that says what
// the system would (a by-id name and an adapter serial number beside a device
// path), units that come and go in it, and a console port that does not
// match. The devices are still upgraded by t42rm-upgrade processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/batch_view.h"
#include "cli/json_object.h"
#include "cli/station.h"
#include "common/clock.h"
#include "platform/posix/pseudo_terminal.h"
#include "platform/serial_device.h"
#include "sim/device_simulator.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/wait_until.h"

namespace t42rm::clitest {
namespace {

namespace fs = std::filesystem;

class FakePorts final : public cli::PortSource {
 public:
  std::vector<SerialPortInfo> List() override {
    std::lock_guard lock(mutex_);
    ++polls_;
    return ports_;
  }
  void Set(std::vector<SerialPortInfo> ports) {
    std::lock_guard lock(mutex_);
    ports_ = std::move(ports);
  }
  int Polls() {
    std::lock_guard lock(mutex_);
    return polls_;
  }

 private:
  std::mutex mutex_;
  std::vector<SerialPortInfo> ports_;
  int polls_ = 0;
};

// The ports the station lists on its screen and in its summary; written by
// the station's thread, read by the test's.
class ListingView final : public cli::BatchView {
 public:
  void Show(const std::vector<cli::DeviceState>& devices, const cli::Tally&) override {
    std::lock_guard lock(mutex_);
    listed_ = Ports(devices);
  }
  void Summary(const std::vector<cli::DeviceState>& devices, const cli::Tally& tally,
               int) override {
    std::lock_guard lock(mutex_);
    summary_ = Ports(devices);
    tally_ = tally;
  }
  std::vector<std::string> Listed() {
    std::lock_guard lock(mutex_);
    return listed_;
  }
  std::vector<std::string> InSummary() {
    std::lock_guard lock(mutex_);
    return summary_;
  }
  cli::Tally SummaryTally() {
    std::lock_guard lock(mutex_);
    return tally_;
  }

 private:
  static std::vector<std::string> Ports(const std::vector<cli::DeviceState>& devices) {
    std::vector<std::string> ports;
    for (const auto& d : devices) ports.push_back(d.port);
    return ports;
  }
  std::mutex mutex_;
  std::vector<std::string> listed_, summary_;
  cli::Tally tally_;
};

std::vector<cli::JsonObject> Records(const std::string& path) {
  std::vector<cli::JsonObject> out;
  std::istringstream in(ReadText(path));
  for (std::string line; std::getline(in, line);)
    if (auto o = cli::JsonObject::Parse(line)) out.push_back(*o);
  return out;
}

TEST(StationSeam, MatchesByIdRecordsAtOnceForgetsAnUnpluggedUnitAndLeavesTheConsoleAlone) {
  // First, before any thread: the station's signals go to its watcher.
  cli::InterruptWatcher interrupt;
  TempDir dir;
  WriteFile(dir / "chan.qlu", BlankWithData(2 * kBlockSize, {0}));

  PseudoTerminal unit, console;
  OsError error;
  ASSERT_TRUE(OpenPseudoTerminal(unit, error)) << error.Describe();
  ASSERT_TRUE(OpenPseudoTerminal(console, error)) << error.Describe();
  sim::SimulatorOptions options;
  options.expectedMode = kModeChannel;
  options.onClientActive = [&unit] { unit.slaveKeeper.reset(); };
  sim::DeviceSimulator device(*unit.master, MonotonicClock(), options);
  sim::SimResult verdict;
  std::thread deviceThread([&] { verdict = device.Run(); });

  // The adapter's by-id name, a link as udev makes one.
  fs::create_directory(dir.path() / "by-id");
  const std::string byId = (dir.path() / "by-id" / "usb-FTDI_FT232R_A1-if00-port0").string();
  fs::create_symlink(unit.slavePath, byId);
  FakePorts ports;
  ports.Set({{console.slavePath, "16550A", "", ""}, {unit.slavePath, "FTDI FT232R", byId, "A1"}});

  cli::BatchOptions o;
  o.image = dir / "chan.qlu";
  o.log = dir / "rec.log";
  o.program = T42RM_UPGRADE_BIN;
  ListingView view;
  int status = -1;
  std::thread station([&] {
    status = cli::RunStation(o, (dir.path() / "by-id" / "*FTDI*").string(), ports, view,
                             interrupt, {std::chrono::milliseconds(100), std::chrono::seconds(10)});
  });
  // However a check below ends, the station is stopped and both threads
  // joined (the unit ends when its line hangs up).
  struct Join {
    std::thread& station;
    std::thread& device;
    ~Join() {
      if (station.joinable()) {
        ::kill(::getpid(), SIGINT);
        station.join();
      }
      if (device.joinable()) device.join();
    }
  } join{station, deviceThread};

  // The upgrade takes about 1.3 s; its record is in the file while the
  // station is still running (a station killed mid-shift keeps its records).
  ASSERT_TRUE(testing::WaitUntil([&] { return !Records(dir / "rec.log").empty(); }, 30))
      << "no record in the file while the station runs: is each record flushed at once?";
  deviceThread.join();
  const std::vector<std::string> unitOnly{byId};
  ASSERT_TRUE(testing::WaitUntil([&] { return view.Listed() == unitOnly; }, 5))
      << "the finished unit is not on the station's screen";

  // Unplugged: a few polls later the station no longer lists the unit.
  ports.Set({{console.slavePath, "16550A", "", ""}});
  ASSERT_TRUE(testing::WaitUntil([&] { return view.Listed().empty(); }, 10))
      << "the station still lists a unit that was unplugged";
  const int polls = ports.Polls();
  ASSERT_TRUE(testing::WaitUntil([&] { return ports.Polls() >= polls + 3; }, 10))
      << "the station stopped polling the port list";
  EXPECT_TRUE(view.Listed().empty());
  ::kill(::getpid(), SIGINT);
  station.join();

  EXPECT_TRUE(verdict.ok) << verdict.Summary();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(view.InSummary().empty()) << "the summary lists an unplugged unit";
  EXPECT_EQ(view.SummaryTally().done, 1u);
  const auto records = Records(dir / "rec.log");
  ASSERT_EQ(records.size(), 1u) << ReadText(dir / "rec.log");
  EXPECT_EQ(records[0].Str("port"), byId);
  EXPECT_EQ(records[0].Str("by_id"), byId);
  EXPECT_EQ(records[0].Str("adapter_serial"), "A1");
  EXPECT_EQ(records[0].Str("result"), "done");
  EXPECT_EQ(console.master->BytesWaiting(), 0) << "the console port was written to";
}

}  // namespace
}  // namespace t42rm::clitest
