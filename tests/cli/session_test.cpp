// A flash session in-process, against the device simulator in a thread on a
// pseudo-terminal: the reader thread, the user thread and the device together
// (run under ThreadSanitizer too). What the device received must be the image,
// and an interrupted session must have closed its port when it returns.
#include <gtest/gtest.h>
#include <signal.h>

#include "cli/flash/exit_status.h"
#include "cli/flash/flash_session.h"
#include "platform/serial_device.h"
#include "sim/device_simulator.h"
#include "sim/posix/pty_device_thread.h"
#include "tests/cli/cli_test_support.h"

namespace t42rm::clitest {
namespace {

class RecordingView final : public cli::ProgressView {
 public:
  void Staged(const StagedImage& image) override { expected = image.blocksExpected; }
  void Block(const cli::BlockEvent& block, const cli::ProgressMeter&) override {
    indexes.push_back(block.index);
  }
  // The outcome is told while the process goes on (a batch's child reports,
  // the dialog shows it): by then the port must be free for the next opener.
  void End(const cli::Outcome& o, const cli::ProgressMeter*) override {
    outcome = o;
    ++ends;
    auto probe = CreatePlatformSerialDevice();
    portFreeAtEnd = probe->Open(port);
    if (!portFreeAtEnd) portHeldError = probe->LastError().Describe();
    probe->Close();
  }
  RecordingView() = default;
  explicit RecordingView(std::string portToProbe) : port(std::move(portToProbe)) {}
  std::string port;
  uint32_t expected = 0;
  std::vector<uint32_t> indexes;
  cli::Outcome outcome;
  int ends = 0;
  bool portFreeAtEnd = false;
  std::string portHeldError;
};

constexpr const char* kPortHeld = "the port is still held when the outcome is reported: ";

// Flashes a channel image to the simulator running with options; the
// simulator's result once it has ended. The view probes the simulator's port.
sim::SimResult FlashChannelImage(const Bytes& file, sim::SimulatorOptions options, double timeoutS,
                                 RecordingView& view, int& status) {
  TempDir dir;
  WriteFile(dir / "c.qlu", file);
  options.expectedMode = kModeChannel;
  sim::PtyDeviceThread device(options);
  view.port = device.port();
  cli::FlashSettings o;
  const std::string port = device.port();
  o.image = dir / "c.qlu";
  o.timeoutSeconds = timeoutS;
  status = cli::RunFlash(port, o, view, [] { return 0; });
  return device.Join();
}

// A data block takes about 1.1 s to write at the line's pace: the device's
// silence is counted from the end of the writes, so even a timeout shorter
// than a block passes with a healthy device.
TEST(FlashSessionInProcess, DeviceReceivesTheImage) {
  const Bytes file = BlankWithData(2 * kBlockSize + 100, {0, 2});
  for (const double timeoutS : {10.0, 1.0}) {
    SCOPED_TRACE(::testing::Message() << "--timeout " << timeoutS);
    RecordingView view;
    int status = -1;
    const sim::SimResult result = FlashChannelImage(file, {}, timeoutS, view, status);

    ASSERT_EQ(status, cli::kExitDone) << view.outcome.message;
    ASSERT_TRUE(result.ok) << result.Summary();
    EXPECT_EQ(result.region, file);
    EXPECT_EQ(view.expected, 3u);
    EXPECT_EQ(view.indexes, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(view.outcome.imageCrc, Crc(file, 0, file.size()));
    EXPECT_EQ(view.ends, 1);
    EXPECT_TRUE(view.portFreeAtEnd) << kPortHeld << view.portHeldError;
  }
}

TEST(FlashSessionInProcess, InterruptClosesThePortBeforeReturning) {
  TempDir dir;
  WriteFile(dir / "c.qlu", Bytes(4 * kBlockSize, 0xFF));
  sim::SimulatorOptions options;
  options.expectedMode = kModeChannel;
  options.silentAfterBlock = 1;  // silent until cancelled
  sim::PtyDeviceThread device(options);

  RecordingView view(device.port());
  cli::FlashSettings o;
  const std::string port = device.port();
  o.image = dir / "c.qlu";
  // Ctrl-C as soon as block 1 is out; the callback runs on the session's thread.
  const int status =
      cli::RunFlash(port, o, view, [&view] { return view.indexes.size() >= 2 ? SIGINT : 0; });

  EXPECT_EQ(status, cli::kExitInterruptBase + SIGINT);
  EXPECT_EQ(view.outcome.message, "interrupted after block 2 of 4; the port was closed");
  EXPECT_TRUE(view.portFreeAtEnd) << kPortHeld << view.portHeldError;
  // The port is free again while this process still runs: the session let go
  // of its exclusive open.
  auto probe = CreatePlatformSerialDevice();
  EXPECT_TRUE(probe->Open(device.port())) << probe->LastError().Describe();
  probe->Close();
  EXPECT_FALSE(device.Stop().ok);
}

TEST(FlashSessionInProcess, LineCutDuringABlockNamesThatBlock) {
  sim::SimulatorOptions options;
  options.hangUpDuringBlock = 1;  // after the first 1 KiB of the second block
  RecordingView view;
  int status = -1;
  const sim::SimResult result =
      FlashChannelImage(BlankWithData(3 * kBlockSize, {0, 1, 2}), options, 10, view, status);

  EXPECT_EQ(status, cli::kExitDeviceLost);
  EXPECT_EQ(view.outcome.message.rfind("the device went away during block 2 of 3: cable unplugged "
                                       "or device powered off?",
                                       0),
            0u)
      << view.outcome.message;
  // The cut block is not reported as sent.
  EXPECT_EQ(view.indexes, (std::vector<uint32_t>{0}));
  EXPECT_EQ(result.message, "hung up during block 1 as asked");
  EXPECT_EQ(view.ends, 1);
}

}  // namespace
}  // namespace t42rm::clitest
