// The station in-process through its port-list seam: a list that says what
// the system would (a by-id name and an adapter serial number beside a device
// path), units that come and go in it, and a console port that does not
// match. The devices are still upgraded by t42rm-upgrade processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/batch/batch_view.h"
#include "cli/flash/exit_status.h"
#include "tests/cli/json_fields.h"
#include "cli/batch/station.h"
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

std::vector<clitest::JsonFields> Records(const std::string& path) {
  std::vector<clitest::JsonFields> out;
  std::istringstream in(ReadText(path));
  for (std::string line; std::getline(in, line);)
    if (auto o = clitest::JsonFields::Parse(line)) out.push_back(*o);
  return out;
}

// One unit of channel data on a pseudo-terminal, the simulator in a thread,
// its by-id link as udev makes one, a console port beside it that does not
// match, and the station watching the list through the seam.
class StationSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "chan.qlu", BlankWithData(2 * kBlockSize, {0}));
    OsError error;
    ASSERT_TRUE(OpenPseudoTerminal(unit_, error)) << error.Describe();
    ASSERT_TRUE(OpenPseudoTerminal(console_, error)) << error.Describe();
    fs::create_directory(dir_.path() / "by-id");
    byId_ = (dir_.path() / "by-id" / "usb-FTDI_FT232R_A1-if00-port0").string();
    fs::create_symlink(unit_.slavePath, byId_);
  }
  void TearDown() override {
    StopStation();
    if (deviceThread_.joinable()) {
      device_->Cancel();
      deviceThread_.join();
    }
  }

  void StartUnit(sim::SimulatorOptions options) {
    options.expectedMode = kModeChannel;
    options.onClientActive = [this] { unit_.slaveKeeper.reset(); };
    device_ = std::make_unique<sim::DeviceSimulator>(*unit_.master, MonotonicClock(), options);
    deviceThread_ = std::thread([this] { verdict_ = device_->Run(); });
  }
  void Plug(bool unit) {
    std::vector<SerialPortInfo> list{{console_.slavePath, "16550A", "", ""}};
    if (unit) list.push_back({unit_.slavePath, "FTDI FT232R", byId_, "A1"});
    ports_.Set(list);
  }
  void StartStation() {
    cli::BatchOptions o;
    o.flash.image = dir_ / "chan.qlu";
    o.log = dir_ / "rec.log";
    o.program = T42RM_UPGRADE_BIN;
    station_ = std::thread([this, o] {
      status_ = cli::RunStation(o, (dir_.path() / "by-id" / "*FTDI*").string(), ports_, view_,
                                interrupt_,
                                {std::chrono::milliseconds(100), std::chrono::seconds(10)});
    });
  }
  // Ctrl-C, as the station's user ends a shift.
  void StopStation() {
    if (!station_.joinable()) return;
    ::kill(::getpid(), SIGINT);
    station_.join();
  }
  // True once the station has looked at the port list n more times.
  [[nodiscard]] bool PollsPass(int n) {
    const int polls = ports_.Polls();
    return testing::WaitUntil([&] { return ports_.Polls() >= polls + n; }, 10);
  }
  std::vector<clitest::JsonFields> RecordsNow() { return Records(dir_ / "rec.log"); }

  // First, before any thread: the station's signals go to its watcher.
  InterruptWatcher interrupt_;
  TempDir dir_;
  PseudoTerminal unit_, console_;
  std::string byId_;
  FakePorts ports_;
  ListingView view_;
  std::unique_ptr<sim::DeviceSimulator> device_;
  std::thread deviceThread_, station_;
  sim::SimResult verdict_;
  int status_ = -1;
};

TEST_F(StationSeam, MatchesByIdRecordsAtOnceForgetsAnUnpluggedUnitAndLeavesTheConsoleAlone) {
  StartUnit({});
  Plug(true);
  StartStation();

  // The upgrade takes about 1.3 s; its record is in the file while the
  // station is still running (a station killed mid-shift keeps its records).
  ASSERT_TRUE(testing::WaitUntil([&] { return !RecordsNow().empty(); }, 30))
      << "no record in the file while the station runs: is each record flushed at once?";
  deviceThread_.join();
  const std::vector<std::string> unitOnly{byId_};
  ASSERT_TRUE(testing::WaitUntil([&] { return view_.Listed() == unitOnly; }, 5))
      << "the finished unit is not on the station's screen";

  // Unplugged: a few polls later the station no longer lists the unit.
  Plug(false);
  ASSERT_TRUE(testing::WaitUntil([&] { return view_.Listed().empty(); }, 10))
      << "the station still lists a unit that was unplugged";
  ASSERT_TRUE(PollsPass(3)) << "the station stopped polling the port list";
  EXPECT_TRUE(view_.Listed().empty());
  StopStation();

  EXPECT_TRUE(verdict_.ok) << verdict_.Summary();
  EXPECT_EQ(status_, 0);
  EXPECT_TRUE(view_.InSummary().empty()) << "the summary lists an unplugged unit";
  EXPECT_EQ(view_.SummaryTally().done, 1u);
  const auto records = RecordsNow();
  ASSERT_EQ(records.size(), 1u) << ReadText(dir_ / "rec.log");
  EXPECT_EQ(records[0].Str("port"), byId_);
  EXPECT_EQ(records[0].Str("by_id"), byId_);
  EXPECT_EQ(records[0].Str("adapter_serial"), "A1");
  EXPECT_EQ(records[0].Str("result"), "done");
  EXPECT_EQ(console_.master->BytesWaiting(), 0) << "the console port was written to";
}

// A unit whose port leaves the list while its upgrade is under way (a loose
// cable, a hub resetting) is not forgotten: its process still runs, and its
// end is shown, counted and recorded.
TEST_F(StationSeam, AnUpgradeUnderWayStaysListedWhenItsPortLeaves) {
  sim::SimulatorOptions silent;
  silent.silentAfterBlock = 0;  // under way until the station stops it
  StartUnit(silent);
  Plug(true);
  StartStation();
  const std::vector<std::string> unitOnly{byId_};
  ASSERT_TRUE(testing::WaitUntil([&] { return view_.Listed() == unitOnly; }, 10))
      << "the unit was not started";

  Plug(false);
  ASSERT_TRUE(PollsPass(3)) << "the station stopped polling the port list";
  EXPECT_EQ(view_.Listed(), unitOnly) << "a running upgrade was dropped when its port left";
  StopStation();

  EXPECT_EQ(status_, cli::kExitInterruptBase + SIGINT);
  EXPECT_EQ(view_.InSummary(), unitOnly) << "the summary lost the unfinished unit";
  const auto records = RecordsNow();
  ASSERT_EQ(records.size(), 1u) << "the unit's end was not recorded: "
                                << ReadText(dir_ / "rec.log");
  EXPECT_EQ(records[0].Str("port"), byId_);
  EXPECT_EQ(records[0].Int("exit"), cli::kExitInterruptBase + SIGINT);
}

// A unit that failed and was then unplugged is forgotten on the screen, but
// the end summary of the shift still names its failure.
TEST_F(StationSeam, TheEndSummaryNamesAFailureWhoseUnitWasUnplugged) {
  // A port the list offers but that cannot be opened: the unit fails at once.
  const std::string broken = (dir_.path() / "by-id" / "usb-FTDI_FT232R_B0-if00-port0").string();
  ports_.Set({{broken, "FTDI FT232R", "", "B0"}});
  StartStation();
  ASSERT_TRUE(testing::WaitUntil([&] { return !RecordsNow().empty(); }, 30))
      << "no record in the file while the station runs";
  ports_.Set({});  // unplugged: the station forgets it
  ASSERT_TRUE(testing::WaitUntil([&] { return view_.Listed().empty(); }, 10))
      << "the station still lists a unit that was unplugged";
  StopStation();

  EXPECT_EQ(status_, cli::kExitPortFailed);
  ASSERT_EQ(RecordsNow().size(), 1u) << ReadText(dir_ / "rec.log");
  EXPECT_EQ(view_.InSummary(), std::vector<std::string>{broken})
      << "the end summary left out a failure whose unit was unplugged";
  EXPECT_EQ(view_.SummaryTally().failed, 1u);
}

}  // namespace
}  // namespace t42rm::clitest
