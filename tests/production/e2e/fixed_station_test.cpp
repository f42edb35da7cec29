// The fixed-slot station in-process: adapters that stay plugged (one
// pseudo-terminal per slot), units played one after another on each by
// simulators in threads, the operator's keys through the key seam. The units
// are still upgraded by t42rm-upgrade processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/batch/batch_view.h"
#include "cli/flash/exit_status.h"
#include "cli/batch/fixed_station.h"
#include "tests/cli/json_fields.h"
#include "common/clock.h"
#include "platform/posix/pseudo_terminal.h"
#include "platform/serial_device.h"
#include "sim/device_simulator.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/wait_until.h"

namespace t42rm::clitest {
namespace {

class FixedPorts final : public cli::PortSource {
 public:
  explicit FixedPorts(std::vector<SerialPortInfo> ports) : ports_(std::move(ports)) {}
  std::vector<SerialPortInfo> List() override {
    ++polls_;
    return ports_;
  }
  int Polls() const { return polls_.load(); }

 private:
  const std::vector<SerialPortInfo> ports_;
  std::atomic<int> polls_{0};
};

class FakeKeys final : public KeySource {
 public:
  std::string Take() override {
    std::lock_guard lock(mutex_);
    return std::exchange(typed_, {});
  }
  void Type(const std::string& keys) {
    std::lock_guard lock(mutex_);
    typed_ += keys;
  }

 private:
  std::mutex mutex_;
  std::string typed_;
};

// What the station tells the operator, and the ports of its summary.
class NotingView final : public cli::BatchView {
 public:
  void Note(const std::string& text) override {
    std::lock_guard lock(mutex_);
    notes_ += text + "\n";
  }
  void Summary(const std::vector<cli::DeviceState>& devices, const cli::Tally& tally,
               int) override {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices)
      if (d.phase == cli::DevicePhase::kFailed) failedInSummary_.push_back(d.port);
    tally_ = tally;
  }
  std::string Notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  std::vector<std::string> FailedInSummary() {
    std::lock_guard lock(mutex_);
    return failedInSummary_;
  }
  cli::Tally SummaryTally() {
    std::lock_guard lock(mutex_);
    return tally_;
  }

 private:
  std::mutex mutex_;
  std::string notes_;
  std::vector<std::string> failedInSummary_;
  cli::Tally tally_;
};

// One slot: an adapter that stays plugged (the pty keeps its own end open,
// raw, as a serial line nobody has opened) and the units played on it in turn.
class Slot {
 public:
  Slot() {
    OsError error;
    EXPECT_TRUE(OpenPseudoTerminal(pty_, error)) << error.Describe();
    pty_.master->ApplySettings(LineSettings{});
  }
  ~Slot() { Stop(); }
  const std::string& Port() const { return pty_.slavePath; }

  void Play(std::vector<sim::SimulatorOptions> units) {
    thread_ = std::thread([this, units] {
      for (auto o : units) {
        o.expectedMode = kModeChannel;
        sim::SimResult r;
        {
          std::lock_guard lock(mutex_);
          if (stopped_) return;
          device_ = std::make_unique<sim::DeviceSimulator>(*pty_.master, MonotonicClock(), o);
        }
        r = device_->Run();
        std::lock_guard lock(mutex_);
        verdicts_.push_back(r);
      }
    });
  }
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      if (device_) device_->Cancel();
    }
    if (thread_.joinable()) thread_.join();
  }
  std::vector<sim::SimResult> Verdicts() {
    std::lock_guard lock(mutex_);
    return verdicts_;
  }

 private:
  PseudoTerminal pty_;
  std::mutex mutex_;
  std::unique_ptr<sim::DeviceSimulator> device_;
  bool stopped_ = false;
  std::vector<sim::SimResult> verdicts_;
  std::thread thread_;
};

sim::SimulatorOptions PoweredOnAfter(int ms, uint16_t announce = kCodeDevUpgradeQuery) {
  sim::SimulatorOptions o;
  o.powerOnAfterMs = ms;
  o.announceCode = announce;
  return o;
}

class FixedStation : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(dir_ / "chan.qlu", BlankWithData(2 * kBlockSize, {0})); }
  void TearDown() override {
    StopStation();
    for (auto& s : slots_) s->Stop();
  }

  std::vector<std::string> labelTexts_;  // --slot-label PORT=LABEL
  void MakeSlots(int n) {
    for (int i = 0; i < n; ++i) slots_.push_back(std::make_unique<Slot>());
  }
  void StartStation(double timeoutSeconds = 30) {
    std::vector<SerialPortInfo> list;
    cli::FixedSlots given;
    for (auto& s : slots_) {
      list.push_back({s->Port(), "FTDI FT232R", "", ""});
      given.ports.push_back(s->Port());
    }
    ports_ = std::make_unique<FixedPorts>(list);
    cli::BatchOptions o;
    o.flash.image = dir_ / "chan.qlu";
    o.log = dir_ / "rec.log";
    o.program = T42RM_UPGRADE_BIN;
    o.flash.timeoutSeconds = timeoutSeconds;
    std::string error;
    const auto labels = cli::SlotLabels::Parse(labelTexts_, [](const std::string& p) { return p; }, error);
    ASSERT_TRUE(labels) << error;
    o.labels = *labels;
    station_ = std::thread([this, o, given] {
      status_ = cli::RunFixedStation(o, given, *ports_, keys_, CreatePlatformSerialDevice, view_,
                                     interrupt_,
                                     {std::chrono::milliseconds(100), std::chrono::seconds(10)});
    });
  }
  void StopStation() {
    if (!station_.joinable()) return;
    ::kill(::getpid(), SIGINT);
    station_.join();
  }
  // Whether the station has looked at its slots for polls more polls.
  [[nodiscard]] bool PollsPass(int polls) {
    const int from = ports_->Polls();
    return testing::WaitUntil([&] { return ports_->Polls() >= from + polls; }, 10);
  }
  std::vector<JsonFields> Records() {
    std::vector<JsonFields> out;
    std::istringstream in(ReadText(dir_ / "rec.log"));
    for (std::string line; std::getline(in, line);)
      if (auto o = JsonFields::Parse(line)) out.push_back(*o);
    return out;
  }
  [[nodiscard]] bool RecordsReach(size_t n, double seconds = 30) {
    return testing::WaitUntil([&] { return Records().size() >= n; }, seconds);
  }
  std::string Results() {
    std::string out;
    for (const auto& r : Records()) out += r.Str("port") + " " + r.Str("result") + "\n";
    return out;
  }

  InterruptWatcher interrupt_;  // first, before any thread
  TempDir dir_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::unique_ptr<FixedPorts> ports_;
  FakeKeys keys_;
  NotingView view_;
  std::thread station_;
  int status_ = -1;
};

// Two units in a row on one slot, each powered on later and announcing
// itself (one by DevUpgradeQuery, one by DevBootStart): each is upgraded once,
// and then the slot waits; it never starts the last unit again.
TEST_F(FixedStation, AUnitThatAnnouncesItselfStartsItsUpgradeOnceEach) {
  MakeSlots(1);
  slots_[0]->Play({PoweredOnAfter(300), PoweredOnAfter(300, kCodeDevBootStart)});
  StartStation();
  ASSERT_TRUE(RecordsReach(2)) << "the announced units were not both upgraded: " << Results();
  ASSERT_TRUE(PollsPass(10));
  EXPECT_EQ(Records().size(), 2u) << "a finished slot started again on its own: " << Results();
  StopStation();

  const auto verdicts = slots_[0]->Verdicts();
  ASSERT_EQ(verdicts.size(), 2u);
  for (const auto& v : verdicts) EXPECT_TRUE(v.ok) << v.Summary();
  for (const auto& r : Records()) EXPECT_EQ(r.Str("result"), "done") << Results();
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(view_.SummaryTally().done, 2u);
}

// Units that never announce themselves: nothing starts until the operator's
// key; a finished slot waits for the next key (its number, or Enter for every
// finished slot) however long the unit stays plugged.
TEST_F(FixedStation, TheOperatorsKeyStartsASlotAndAFinishedSlotWaitsForIt) {
  MakeSlots(2);
  slots_[0]->Play({{}, {}});
  slots_[1]->Play({{}, {}});
  labelTexts_ = {slots_[1]->Port() + "=bay-2"};
  StartStation();
  ASSERT_TRUE(PollsPass(5));
  EXPECT_TRUE(Records().empty()) << "a slot started without its key: " << Results();
  // A labelled slot is named by its label, the other by its port.
  EXPECT_NE(view_.Notes().find("2 bay-2"), std::string::npos) << view_.Notes();
  EXPECT_NE(view_.Notes().find("1 " + slots_[0]->Port()), std::string::npos) << view_.Notes();
  EXPECT_NE(view_.Notes().find("(Enter: every finished slot)"), std::string::npos)
      << "the screen does not say which keys start a slot:\n" << view_.Notes();

  keys_.Type("1");
  ASSERT_TRUE(RecordsReach(1)) << "key 1 did not start slot 1";
  ASSERT_TRUE(PollsPass(10));
  ASSERT_EQ(Records().size(), 1u) << "a finished slot started again without its key: " << Results();
  EXPECT_EQ(Records()[0].Str("port"), slots_[0]->Port());

  keys_.Type("7");  // no such slot: said, nothing started
  keys_.Type("2");
  ASSERT_TRUE(RecordsReach(2)) << "key 2 did not start slot 2";
  keys_.Type("\n");  // every finished slot: both
  ASSERT_TRUE(RecordsReach(4)) << Results();
  StopStation();

  EXPECT_NE(view_.Notes().find("no slot 7"), std::string::npos) << view_.Notes();
  EXPECT_NE(view_.Notes().find("slot 2 (bay-2) finished"), std::string::npos) << view_.Notes();
  for (auto& slot : slots_) {
    const auto verdicts = slot->Verdicts();
    ASSERT_EQ(verdicts.size(), 2u);
    for (const auto& v : verdicts) EXPECT_TRUE(v.ok) << v.Summary();
  }
  const auto records = Records();
  ASSERT_EQ(records.size(), 4u) << Results();
  for (const auto& r : records) EXPECT_EQ(r.Str("result"), "done") << Results();
  EXPECT_EQ(status_, 0);
}

// A unit that goes silent on slot 1 until its upgrade times out does not hold
// up slot 2, whose units announce themselves and are upgraded meanwhile.
TEST_F(FixedStation, AFailingUnitDoesNotHoldUpTheOtherSlots) {
  MakeSlots(2);
  sim::SimulatorOptions silent = PoweredOnAfter(100);
  silent.silentAfterBlock = 0;
  slots_[0]->Play({silent});
  slots_[1]->Play({PoweredOnAfter(600), PoweredOnAfter(300)});
  StartStation(4);
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        const auto r = Records();
        return r.size() == 2 && r[0].Str("port") == slots_[1]->Port() &&
               r[1].Str("port") == slots_[1]->Port();
      },
      30))
      << "slot 2's units were not both done while slot 1 hung: " << Results();
  ASSERT_TRUE(RecordsReach(3)) << "slot 1's silent unit was never given up";
  StopStation();

  const auto records = Records();
  ASSERT_EQ(records.size(), 3u) << Results();
  EXPECT_EQ(records[2].Str("port"), slots_[0]->Port());
  EXPECT_NE(records[2].Str("result"), "done");
  EXPECT_EQ(view_.FailedInSummary(), std::vector<std::string>{slots_[0]->Port()});
  EXPECT_EQ(view_.SummaryTally().done, 2u);
  EXPECT_EQ(view_.SummaryTally().failed, 1u);
}

}  // namespace
}  // namespace t42rm::clitest
