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

  cli::BatchOptions o;
  o.image = dir / "chan.qlu";
  o.log = dir / "rec.log";
  o.program = T42RM_UPGRADE_BIN;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  cli::Console io;
  io.out = out;
  io.err = err;
  auto view = cli::MakeBatchView(cli::ViewKind::kQuiet, io, {});
  int status = -1;
  std::thread station([&] {
    status = cli::RunStation(o, (dir.path() / "by-id" / "*FTDI*").string(), ports, *view,
                             interrupt, {std::chrono::milliseconds(100), std::chrono::seconds(10)});
  });

  // Until its record is written (the upgrade takes about 1.3 s).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Records(dir / "rec.log").empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  deviceThread.join();
  ports.Set({{console.slavePath, "16550A", "", ""}});  // unplugged
  const int polls = ports.Polls();
  while (ports.Polls() < polls + 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(::getpid(), SIGINT);
  station.join();

  EXPECT_TRUE(verdict.ok) << verdict.Summary();
  EXPECT_EQ(status, 0);
  const auto records = Records(dir / "rec.log");
  ASSERT_EQ(records.size(), 1u) << ReadText(dir / "rec.log");
  EXPECT_EQ(records[0].Str("port"), byId);
  EXPECT_EQ(records[0].Str("by_id"), byId);
  EXPECT_EQ(records[0].Str("adapter_serial"), "A1");
  EXPECT_EQ(records[0].Str("result"), "done");
  EXPECT_EQ(console.master->BytesWaiting(), 0) << "the console port was written to";
  std::fclose(out);
  std::fclose(err);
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

  cli::BatchOptions o;
  o.image = dir / "chan.qlu";
  o.log = dir / "rec.log";
  o.program = T42RM_UPGRADE_BIN;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  cli::Console io;
  io.out = out;
  io.err = err;
  auto view = cli::MakeBatchView(cli::ViewKind::kQuiet, io, {});
  int status = -1;
  std::thread station([&] {
    status = cli::RunStation(o, "", ports, *view, interrupt,
                             {std::chrono::milliseconds(100), std::chrono::seconds(10)});
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Records(dir / "rec.log").empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ports.Set({});  // unplugged: the station forgets it
  const int polls = ports.Polls();
  while (ports.Polls() < polls + 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(::getpid(), SIGINT);
  station.join();

  EXPECT_EQ(status, 3);
  ASSERT_EQ(Records(dir / "rec.log").size(), 1u) << ReadText(dir / "rec.log");
  std::rewind(out);
  std::string summary;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) summary.append(buf, n);
  EXPECT_NE(summary.find("station ended: 0 done, 1 failed"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nfailed: " + broken + "\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find(broken + "  no port (3)"), std::string::npos) << summary;
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace t42rm::clitest
