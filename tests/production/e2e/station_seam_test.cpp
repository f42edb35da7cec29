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

std::vector<cli::JsonObject> Records(const std::string& path) {
  std::vector<cli::JsonObject> out;
  std::istringstream in(ReadText(path));
  for (std::string line; std::getline(in, line);)
    if (auto o = cli::JsonObject::Parse(line)) out.push_back(*o);
  return out;
}

// The station in a thread of the test, through the port-list seam, with the
// quiet view writing to files and the record in rec.log of dir; Stop() ends
// it as Ctrl-C does, a few polls after the list last changed.
class SeamStation {
 public:
  SeamStation(cli::InterruptWatcher& interrupt, const TempDir& dir, FakePorts& ports,
              const std::string& pattern)
      : dir_(dir), ports_(ports), end_(std::chrono::steady_clock::now() + std::chrono::seconds(30)) {
    options_.image = dir / "chan.qlu";
    options_.log = dir / "rec.log";
    options_.program = T42RM_UPGRADE_BIN;
    io_.out = std::tmpfile();
    io_.err = std::tmpfile();
    view_ = cli::MakeBatchView(cli::ViewKind::kQuiet, io_, {});
    thread_ = std::thread([this, &interrupt, pattern] {
      status_ = cli::RunStation(options_, pattern, ports_, *view_, interrupt,
                                {std::chrono::milliseconds(100), std::chrono::seconds(10)});
    });
  }
  ~SeamStation() {
    if (thread_.joinable()) Stop();
    std::fclose(io_.out);
    std::fclose(io_.err);
  }
  // Until the first record is written (an upgrade takes about 1.3 s).
  void WaitForRecord() {
    while (Records(dir_ / "rec.log").empty() && std::chrono::steady_clock::now() < end_)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The exit status.
  int Stop() {
    const int polls = ports_.Polls();
    while (ports_.Polls() < polls + 3 && std::chrono::steady_clock::now() < end_)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(::getpid(), SIGINT);
    thread_.join();
    return status_;
  }
  // What the view wrote on standard output: the summary.
  std::string Out() {
    std::string text;
    std::rewind(io_.out);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, io_.out)) > 0;) text.append(buf, n);
    return text;
  }

 private:
  const TempDir& dir_;
  FakePorts& ports_;
  std::chrono::steady_clock::time_point end_;
  cli::BatchOptions options_;
  cli::Console io_;
  std::unique_ptr<cli::BatchView> view_;
  int status_ = -1;
  std::thread thread_;
};

TEST(StationSeam, MatchesByIdNamesRecordsTheAdapterAndLeavesTheConsoleAlone) {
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

  SeamStation station(interrupt, dir, ports, (dir.path() / "by-id" / "*FTDI*").string());
  station.WaitForRecord();
  deviceThread.join();
  ports.Set({{console.slavePath, "16550A", "", ""}});  // unplugged
  const int status = station.Stop();

  EXPECT_TRUE(verdict.ok) << verdict.Summary();
  EXPECT_EQ(status, 0);
  const auto records = Records(dir / "rec.log");
  ASSERT_EQ(records.size(), 1u) << ReadText(dir / "rec.log");
  EXPECT_EQ(records[0].Str("port"), byId);
  EXPECT_EQ(records[0].Str("by_id"), byId);
  EXPECT_EQ(records[0].Str("adapter_serial"), "A1");
  EXPECT_EQ(records[0].Str("result"), "done");
  EXPECT_EQ(console.master->BytesWaiting(), 0) << "the console port was written to";
}

// A unit that failed and was unplugged before the shift ended is gone from
// the screen, but the end summary still names it (and the record has it).
TEST(StationSeam, TheEndSummaryNamesAFailureWhoseUnitWasUnplugged) {
  cli::InterruptWatcher interrupt;
  TempDir dir;
  WriteFile(dir / "chan.qlu", BlankWithData(2 * kBlockSize, {0}));
  // A port the list offers but that cannot be opened: the unit fails at once.
  const std::string broken = dir / "ttyBROKEN0";
  FakePorts ports;
  ports.Set({{broken, "FTDI FT232R", "", "B0"}});
  SeamStation station(interrupt, dir, ports, "");
  station.WaitForRecord();
  ports.Set({});  // unplugged: the station forgets it
  EXPECT_EQ(station.Stop(), 3);

  ASSERT_EQ(Records(dir / "rec.log").size(), 1u) << ReadText(dir / "rec.log");
  const std::string summary = station.Out();
  EXPECT_NE(summary.find("station ended: 0 done, 1 failed"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nfailed: " + broken + "\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find(broken + "  no port (3)"), std::string::npos) << summary;
}

}  // namespace
}  // namespace t42rm::clitest
