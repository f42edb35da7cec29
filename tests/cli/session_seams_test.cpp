// A flash session through its seams: an in-memory device that never answers
// (what the session writes is recorded) and, where time matters, a clock the
// test moves. What is announced at the start, and exactly when silence ends
// a transfer.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "cli/flash/exit_status.h"
#include "cli/flash/flash_session.h"
#include "common/byte_order.h"
#include "common/fake_clock.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/fake_serial_device.h"

namespace t42rm::clitest {
namespace {

using FakeDevice = t42rm::testing::FakeSerialDevice;

class StartView final : public cli::ProgressView {
 public:
  explicit StartView(const Clock& clock) : clock_(clock) {}
  void StartFrameSent(UpgradeMode, int32_t size) override {
    announced = size;
    sentAt = clock_.Now();
    started = true;
  }
  void End(const cli::Outcome& o, const cli::ProgressMeter*) override { outcome = o; }

  bool started = false;
  int32_t announced = -1;
  Clock::TimePoint sentAt{};
  cli::Outcome outcome;

 private:
  const Clock& clock_;
};

// The image is checked before the port opens; if it grows between the check
// and the start, the device is still told the size that was checked (the
// staging that follows refuses a file that no longer matches it).
TEST(FlashSessionSeams, TheStartFrameAnnouncesTheCheckedSizeEvenIfTheFileGrew) {
  TempDir dir;
  const Bytes image = BlankWithData(2 * kBlockSize + 100, {0});
  const std::string path = dir / "c.qlu";
  WriteFile(path, image);

  auto device = std::make_unique<FakeDevice>();
  auto wire = device->state();
  wire->onOpen = [&path] {
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(kBlockSize, '\x5a');
  };
  StartView view(MonotonicClock());
  cli::FlashSettings o;
  const std::string port = "COM7";
  o.image = path;
  o.timeoutSeconds = 30;
  cli::FlashSeams seams;
  seams.device = std::move(device);
  // Stopped once the start frame is out: the device never answers.
  const int status =
      cli::RunFlash(port, o, view, [&view] { return view.started ? SIGINT : 0; }, std::move(seams));

  EXPECT_EQ(status, cli::kExitInterruptBase + SIGINT) << view.outcome.message;
  ASSERT_EQ(std::filesystem::file_size(path), image.size() + kBlockSize) << "the file did not grow";
  EXPECT_EQ(view.announced, static_cast<int32_t>(image.size()));
  const auto writes = wire->TakeWrites();
  ASSERT_FALSE(writes.empty());
  const std::vector<uint8_t>& start = writes[0];
  ASSERT_EQ(start.size(), static_cast<size_t>(kHeaderSize + kStartBodySize));
  EXPECT_EQ(get_le16(start.data() + 2), kCodeReqUpgradeChannel);
  EXPECT_EQ(get_le32(start.data() + kHeaderSize + 4), image.size())
      << "the start frame announces the file's size at the start, not the checked one";
}

// No frame for exactly the timeout is not yet silence; one tick more is.
TEST(FlashSessionSeams, SilenceEndsTheTransferOnlyPastTheTimeout) {
  TempDir dir;
  WriteFile(dir / "c.qlu", BlankWithData(2 * kBlockSize, {0}));
  constexpr double kTimeoutS = 5;
  const auto timeout = std::chrono::seconds(5);
  struct Case {
    const char* name;
    std::chrono::steady_clock::duration pastTheTimeout;
    int status;
    const char* message;
  } cases[] = {
      {"at the timeout", {}, cli::kExitInterruptBase + SIGINT,
       "interrupted after the start frame; the port was closed"},
      {"one tick past", std::chrono::steady_clock::duration(1), cli::kExitDeviceSilent,
       "no answer from the device for 5 s after the start frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    StartView view(clock);
    cli::FlashSettings o;
    const std::string port = "COM7";
    o.image = dir / "c.qlu";
    o.timeoutSeconds = kTimeoutS;
    cli::FlashSeams seams;
    seams.device = std::make_unique<FakeDevice>();
    seams.clock = &clock;
    // Asked between waits: the first time after the start frame, the clock
    // jumps to the moment under test; a session still waiting the next time
    // is stopped.
    int askedSinceStart = 0;
    const int status = cli::RunFlash(
        port, o, view,
        [&] {
          if (!view.started) return 0;
          if (++askedSinceStart == 1) {
            clock.Advance(view.sentAt + timeout + c.pastTheTimeout - clock.Now());
            return 0;
          }
          return SIGINT;
        },
        std::move(seams));
    EXPECT_EQ(status, c.status) << view.outcome.message;
    EXPECT_EQ(view.outcome.message, c.message);
  }
}

}  // namespace
}  // namespace t42rm::clitest
