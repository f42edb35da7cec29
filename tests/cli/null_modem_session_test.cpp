// Flash sessions in-process against the device simulator on the other end of
// an in-memory null-modem line: the same paths as on a real port, on every
// platform (this suite also runs under Wine) and without a pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "cli/flash/exit_status.h"
#include "cli/flash/flash_session.h"
#include "common/base_global.h"
#include "common/clock.h"
#include "common/upgrade_types.h"
#include "serial/null_modem.h"
#include "sim/device_simulator.h"

namespace t42rm {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class RecordingView final : public cli::ProgressView {
 public:
  void Block(const cli::BlockEvent& block, const cli::ProgressMeter&) override {
    indexes.push_back(block.index);
  }
  void End(const cli::Outcome& o, const cli::ProgressMeter*) override {
    outcome = o;
    ++ends;
  }
  void Note(const std::string& text) override { notes.push_back(text); }
  std::vector<uint32_t> indexes;
  std::vector<std::string> notes;
  cli::Outcome outcome;
  int ends = 0;
};

// A channel image of two blocks and 100 bytes, all data (no 0xFF runs).
Bytes ChannelImage() {
  Bytes file(2 * kBlockSize + 100);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>((i * 13 + i / 97) % 251);
  return file;
}

class NullModemSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("t42rm-nullmodem-" + std::to_string(rd()));
    fs::create_directories(dir_);
    image_ = dir_ / "c.qlu";
    std::ofstream(image_, std::ios::binary)
        .write(reinterpret_cast<const char*>(file_.data()), static_cast<std::streamsize>(file_.size()));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the simulator on the device end in a thread and a session on the
  // client end; returns the session's exit status.
  int Run(sim::SimulatorOptions options, const std::function<int()>& interrupted) {
    NullModemPair line = MakeNullModemPair("test line");
    options.expectedMode = kModeChannel;
    sim::DeviceSimulator device(*line.device, MonotonicClock(), std::move(options));
    std::thread deviceThread([&] { verdict_ = device.Run(); });
    cli::FlashSettings o;
    const std::string port = "COM9";
    o.image = image_.string();
    o.timeoutSeconds = 2;
    cli::FlashSeams seams;
    seams.device = std::move(line.client);
    const int status = cli::RunFlash(port, o, view_, interrupted, std::move(seams));
    // The session has closed its end: a waiting device sees the hang-up.
    deviceThread.join();
    return status;
  }

  Bytes file_ = ChannelImage();
  fs::path dir_, image_;
  RecordingView view_;
  sim::SimResult verdict_;
};

TEST_F(NullModemSession, ThreadedDeviceReceivesTheImage) {
  ASSERT_EQ(Run({}, [] { return 0; }), cli::kExitDone) << view_.outcome.message;
  ASSERT_TRUE(verdict_.ok) << verdict_.Summary();
  EXPECT_EQ(verdict_.region, file_);
  EXPECT_EQ(view_.indexes, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(view_.outcome.imageCrc, Crc32(file_.data(), file_.size()));
  EXPECT_EQ(view_.ends, 1);
}

TEST_F(NullModemSession, ThreadedFailuresEndWithTheirExitStatus) {
  struct Case {
    const char* name;
    std::function<void(sim::SimulatorOptions&)> fault;
    int interruptAfterBlocks;  // -1: never
    int status;
    std::function<void(const RecordingView&, const sim::SimResult&)> check = nullptr;
  } cases[] = {
      {"device hangs up", [](sim::SimulatorOptions& o) { o.hangUpAfterBlock = 0; }, -1,
       cli::kExitDeviceLost},
      {"device falls silent",
       [](sim::SimulatorOptions& o) {
         o.silentAfterBlock = 0;
         o.silenceMs = 4000;  // longer than the session waits
       },
       -1, cli::kExitDeviceSilent},
      {"Ctrl-C", [](sim::SimulatorOptions&) {}, 1, cli::kExitInterruptBase + 2},
      // Each repeat up to the limit is served; the next request ends it.
      {"device asks for one block without end",
       [](sim::SimulatorOptions& o) { o.repeatBlocks[1] = 1000; }, -1, cli::kExitDeviceLooping,
       [](const RecordingView& v, const sim::SimResult& r) {
         EXPECT_EQ(v.outcome.message,
                   "the device asked for block 2 again more than 20 times (--repeat-limit); the "
                   "transfer was stopped");
         EXPECT_EQ(v.indexes.size(), 2u + kDefaultBlockRepeatLimit);
         EXPECT_EQ(r.repeatsAsked, kDefaultBlockRepeatLimit + 1);
       }},
      // Unknown frames every 50 ms do not keep the 2 s silence timeout alive,
      // and only the first few are shown, then one line sums them up.
      {"device sends only unknown frames",
       [](sim::SimulatorOptions& o) {
         o.chatterAfterBlock = 0;
         o.chatterGapMs = 50;
       },
       -1, cli::kExitDeviceSilent,
       [](const RecordingView& v, const sim::SimResult& r) {
         EXPECT_GT(r.chatterFrames, 20);
         ASSERT_EQ(v.notes.size(), cli::FlashSession::kFrameWarningsShown + 2u);
         EXPECT_EQ(v.notes[cli::FlashSession::kFrameWarningsShown],
                   "further device frames not used are counted, not shown");
         EXPECT_NE(v.notes.back().find(" device frames were not used in all"), std::string::npos)
             << v.notes.back();
         EXPECT_NE(v.outcome.message.find("frames it sent meanwhile could not be used"),
                   std::string::npos)
             << v.outcome.message;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_ = {};
    sim::SimulatorOptions options;
    c.fault(options);
    const int after = c.interruptAfterBlocks;
    const int status = Run(std::move(options), [this, after] {
      return after >= 0 && static_cast<int>(view_.indexes.size()) >= after ? 2 : 0;
    });
    EXPECT_EQ(status, c.status) << view_.outcome.message;
    EXPECT_FALSE(verdict_.ok);
    EXPECT_EQ(view_.ends, 1);
    if (c.check) c.check(view_, verdict_);
  }
}

}  // namespace
}  // namespace t42rm
