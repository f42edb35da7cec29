// The progress bar and status line, fed event by event; silence measured on a
// fake clock.
#include "app/transfer_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/fake_clock.h"
#include "tests/app/fake_dialog_view.h"

namespace t42rm::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeDialogView;

class TransferProgressTest : public ::testing::Test {
 protected:
  StagedImage Staged(uint32_t blocks) {
    StagedImage s;
    s.mode = kModeChannel;
    s.size = blocks * kBlockSize;
    s.bufferLength = s.size;
    s.blocksExpected = blocks;
    return s;
  }
  void ExpectBar(int value, int maximum) {
    EXPECT_EQ(view.progressValue, value);
    EXPECT_EQ(view.progressMaximum, maximum);
    EXPECT_EQ(progress.Value(), value);
    EXPECT_EQ(progress.Maximum(), maximum);
  }

  FakeDialogView view;
  FakeClock clock;
  TransferProgress progress{view, clock};
};

TEST_F(TransferProgressTest, BarCountsDistinctBlocksAndReachesTheEndOnlyWithTheCrc) {
  progress.OnStartFrameSent(kModeChannel, 3 * kBlockSize);
  ExpectBar(0, 1);
  EXPECT_EQ(view.progressState, ProgressState::kRunning);
  EXPECT_EQ(view.Status(), "Channel data: start sent, 24576 bytes; waiting for the device");

  progress.OnImageStaged(Staged(3));
  ExpectBar(0, 4);  // three blocks and the CRC
  EXPECT_EQ(view.Status(), "Channel data: 24576 bytes, 3 blocks");

  progress.OnBlockSent(0, 0, false, false, 0x1234);
  ExpectBar(1, 4);
  EXPECT_EQ(view.Status(), "Block 1 of 3 sent");

  // A repeat of block 1 does not count twice.
  progress.OnBlockSent(0, 0, false, true, 0x1234);
  ExpectBar(1, 4);
  EXPECT_EQ(view.Status(), "Block 1 of 3 sent again (the device asked for it)");

  progress.OnBlockSent(kBlockSize, 1, false, false, 0x5678);
  progress.OnBlockSent(2 * kBlockSize, 2, true, false, 0);
  ExpectBar(3, 4);
  EXPECT_EQ(view.Status(), "Block 3 of 3 blank, announced only");

  progress.OnImageCrcSent(0xCBF43926);
  ExpectBar(4, 4);
  EXPECT_EQ(view.progressState, ProgressState::kFinished);
  EXPECT_EQ(view.Status(), "Finished: 3 blocks, CRC-32 cbf43926. Close the tool or Load another image");
}

// A short firmware image is streamed with zero padding up to the end of its
// CRC region: the status says how many blocks carry the image.
TEST_F(TransferProgressTest, StagedImageWithPaddingSaysHowManyBlocksCarryTheImage) {
  StagedImage s;
  s.mode = kModeFirmware;
  s.size = 0x20000 + 5000 + 68;
  s.firstOffset = 0x20000;
  s.bufferLength = 0x1A0000;
  s.blocksExpected = 192;
  s.fileBlocks = 1;
  s.paddingBlocks = 191;
  progress.OnImageStaged(s);
  ExpectBar(0, 193);
  EXPECT_EQ(view.Status(), "Firmware: 136140 bytes, 192 blocks (1 with the image, 191 padding)");
}

// Every failed end says why and what to do next, and the bar shows a failure
// where it stopped, unlike a finished transfer.
TEST_F(TransferProgressTest, FailuresSayWhatWentWrongAndWhatToDoNext) {
  struct Case {
    std::function<void(TransferProgress&)> event;
    std::string status;
  };
  const Case cases[] = {
      {[](TransferProgress& p) {
         p.OnImageRejected(ImageRefusal::kStoredCrcMismatch, 0x11111111, 0x22222222, "ignored");
       },
       "Image rejected: CRC-32 mismatch (stored 11111111, computed 22222222). Load another "
       "image"},
      {[](TransferProgress& p) {
         p.OnImageRejected(ImageRefusal::kCannotOpen, 0, 0, "/img/a.qlu");
       },
       "Image rejected: image file cannot be opened (/img/a.qlu). Load another image"},
      {[](TransferProgress& p) {
         p.OnImageRejected(ImageRefusal::kSizeOutOfRange, 0, 0, "size -1");
       },
       "Image rejected: image size out of range (size -1). Load another image"},
      {[](TransferProgress& p) { p.OnPortNotOpen(); },
       "Port not open: nothing was sent. Press Connect, then Load"},
      // The system's reason without the operation and port the user already knows.
      {[](TransferProgress& p) { p.OnDeviceLost("FIONREAD /dev/pts/2: Input/output error"); },
       "Device lost: check the cable and press Connect (Input/output error)"},
      {[](TransferProgress& p) { p.OnDeviceLost("hung up"); },
       "Device lost: check the cable and press Connect (hung up)"},
      {[](TransferProgress& p) { p.OnRepeatLimit(1, 20); },
       "Stopped: the device asked for block 2 again more than 20 times. Check the cable, then "
       "press Upgrade"},
      // A file name holding control bytes is shown, never obeyed.
      {[](TransferProgress& p) {
         p.OnImageRejected(ImageRefusal::kCannotOpen, 0, 0, "/img/a\x1b[2K\rFinished\x07.qlu");
       },
       "Image rejected: image file cannot be opened (/img/a\\x1b[2K\\x0dFinished\\x07.qlu). Load "
       "another image"},
  };
  for (const Case& c : cases) {
    progress.OnStartFrameSent(kModeFirmware, 100);
    progress.OnImageStaged(Staged(2));
    progress.OnBlockSent(0, 0, false, false, 1);
    c.event(progress);
    EXPECT_EQ(view.Status(), c.status);
    EXPECT_EQ(view.progressState, ProgressState::kFailed);
    EXPECT_EQ(progress.State(), ProgressState::kFailed);
    // None of them is followed by a silence notice: the status says why.
    clock.Advance(std::chrono::minutes(1));
    progress.Tick(true);
    EXPECT_EQ(view.Status(), c.status);
  }
}

TEST_F(TransferProgressTest, DeviceLostAfterTheEndKeepsTheOutcome) {
  progress.OnStartFrameSent(kModeChannel, kBlockSize);
  progress.OnImageStaged(Staged(1));
  progress.OnBlockSent(0, 0, false, false, 1);
  progress.OnImageCrcSent(0xABCDEF01);
  progress.OnDeviceLost("device hung up");
  EXPECT_EQ(view.Status(),
            "Finished: 1 block, CRC-32 abcdef01. Device disconnected; press Connect to upgrade "
            "again");
  ExpectBar(2, 2);
  EXPECT_EQ(view.progressState, ProgressState::kFinished);

  // After a new Connect, a loss is a loss again.
  progress.ShowMessage("Port /dev/ttyUSB0 open");
  progress.OnDeviceLost("device hung up");
  EXPECT_EQ(view.Status(), "Device lost: check the cable and press Connect (device hung up)");
  EXPECT_EQ(view.progressState, ProgressState::kFailed);

  // A new transfer runs again.
  progress.OnStartFrameSent(kModeChannel, kBlockSize);
  EXPECT_EQ(view.progressState, ProgressState::kRunning);
}

TEST_F(TransferProgressTest, SilenceNoticeOnceAfterThirtySecondsWithoutAFrame) {
  progress.OnStartFrameSent(kModeChannel, 100);
  const std::string started = view.Status();

  clock.Advance(std::chrono::milliseconds(29999));
  progress.Tick(true);
  EXPECT_EQ(view.Status(), started);

  clock.Advance(std::chrono::milliseconds(1));
  progress.Tick(true);
  EXPECT_EQ(view.Status(),
            "No frame from the device for 30 s; still waiting. Check the cable and the device's "
            "power");
  const size_t lines = view.statusLines.size();
  clock.Advance(std::chrono::seconds(30));
  progress.Tick(true);
  EXPECT_EQ(view.statusLines.size(), lines);  // said once

  // A frame the client could not use (an unknown code) does not re-arm it:
  // a device that sends only those is as stuck as a silent one.
  progress.OnFrameReceived(FrameHeader{});
  progress.OnProtocolError("packet code error");
  EXPECT_EQ(view.statusLines.size(), lines);
  clock.Advance(std::chrono::seconds(30));
  progress.Tick(true);
  EXPECT_EQ(view.statusLines.size(), lines);

  // A late frame that was answered re-arms it, measured from that frame.
  progress.OnFrameReceived(FrameHeader{});
  progress.OnDeviceProgress();
  progress.OnImageStaged(Staged(2));
  clock.Advance(std::chrono::seconds(29));
  progress.Tick(true);
  EXPECT_THAT(view.Status(), HasSubstr(", 2 blocks"));
  clock.Advance(std::chrono::seconds(1));
  progress.Tick(true);
  EXPECT_THAT(view.Status(), StartsWith("No frame from the device"));
}

TEST_F(TransferProgressTest, NoSilenceNoticeWithoutAnActiveTransfer) {
  clock.Advance(std::chrono::minutes(5));
  progress.Tick(true);  // nothing was started by us
  EXPECT_TRUE(view.statusLines.empty());

  progress.OnStartFrameSent(kModeChannel, 100);
  clock.Advance(std::chrono::minutes(1));
  progress.Tick(false);  // the client's flag is clear
  EXPECT_THAT(view.Status(), HasSubstr("start sent"));

  progress.OnImageCrcSent(1);
  clock.Advance(std::chrono::minutes(1));
  progress.Tick(true);
  EXPECT_THAT(view.Status(), StartsWith("Finished"));
}

}  // namespace
}  // namespace t42rm::app
