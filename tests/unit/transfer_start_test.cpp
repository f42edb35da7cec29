// The transfer start: it proves the image can be opened, marks the transfer
// active before the start frame leaves, and sends the mode's start frame.
#include <gtest/gtest.h>

#include "tests/unit/client_harness.h"

namespace t42rm::unit {
namespace {

class TransferStart : public ClientFixture {
 protected:
  // Each test starts from the same image and an inactive transfer, so a flag seen set afterwards
  // can only have been set by StartTransfer.
  void SetUp() override {
    ClientFixture::SetUp();
    // Long enough for every mode to stream some of it (firmware mode from
    // 0x20000 on).
    WriteImage(PositionPattern(0x21000));
    client->m_bTransferActive = false;
  }
};

// All four modes send a 24-byte frame that differs only at byte 2 (0x06, 0x04, 0x40, 0x42). The
// trace shows that byte as 0x1006, 0x1004, 0x1040 or 0x1042. Boot-and-firmware is traced as
// ReqUpgradeB and the other three as ReqUpgradeF.
TEST_F(TransferStart, SendsTheStartFrameOfEachMode) {
  struct Case {
    UpgradeMode mode;
    Bytes wire;
    std::string trace;
  };
  const Case cases[] = {
      {kModeFirmware,
       {0xFD, 0xC9, 0x06, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,
        0xFE, 0xC5, 0x00, 0x00, 0x00, 0x10, 0x02, 0x00, 0x0D, 0xC9, 0x00, 0x00},
       "Send[ReqUpgradeF:-1]: 0xc9fd, 0xc58d, 0x1006, 0x1, 0xc = 0xc5fe, 0xc90d, 135168"},
      {kModeBootAndFirmware,
       {0xFD, 0xC9, 0x04, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,
        0xFE, 0xC5, 0x00, 0x00, 0x00, 0x10, 0x02, 0x00, 0x0D, 0xC9, 0x00, 0x00},
       "Send[ReqUpgradeB:-1]: 0xc9fd, 0xc58d, 0x1004, 0x1, 0xc = 0xc5fe, 0xc90d, 135168"},
      {kModeModule,
       {0xFD, 0xC9, 0x40, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,
        0xFE, 0xC5, 0x00, 0x00, 0x00, 0x10, 0x02, 0x00, 0x0D, 0xC9, 0x00, 0x00},
       "Send[ReqUpgradeF:-1]: 0xc9fd, 0xc58d, 0x1040, 0x1, 0xc = 0xc5fe, 0xc90d, 135168"},
      {kModeChannel,
       {0xFD, 0xC9, 0x42, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,
        0xFE, 0xC5, 0x00, 0x00, 0x00, 0x10, 0x02, 0x00, 0x0D, 0xC9, 0x00, 0x00},
       "Send[ReqUpgradeF:-1]: 0xc9fd, 0xc58d, 0x1042, 0x1, 0xc = 0xc5fe, 0xc90d, 135168"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ModeName(c.mode));
    // The previous case left the flag set, so it is cleared again here. Otherwise the check that
    // the flag is set would pass even if this start never set it.
    client->m_bTransferActive = false;
    ClearLog();
    owner.m_job.nMode = c.mode;
    // Run records the single result, the writes and their timing, so one start must produce
    // exactly one write with the single-write timeline.
    const Exchange ex = Run([&] { return static_cast<int>(client->StartTransfer()); });
    EXPECT_EQ(ex.result, static_cast<int>(StartOutcome::kStarted));
    EXPECT_TRUE(client->m_bTransferActive);
    EXPECT_EQ(ex.writes, std::vector<Bytes>{c.wire});
    EXPECT_EQ(ex.timeline, kSingleWriteTimeline);
    EXPECT_EQ(sinks.lines, (std::vector<LogLine>{{kLogSend, c.trace}}));
    // After a successful start, no image file is left open in the client.
    EXPECT_EQ(client->m_pImageFile, nullptr);
  }
}

// One start that sends no frame. The arrange step changes the fixture before StartTransfer runs,
// and the remaining fields give the outcome, flag and log lines expected after it.
struct RefusedStart {
  std::string name;
  std::function<void(TransferStart&)> arrange;
  StartOutcome outcome;
  bool active;  // m_bTransferActive afterwards
  std::vector<LogLine> lines;
};

// Makes gtest print a case by its name instead of dumping its bytes, including the lambda.
void PrintTo(const RefusedStart& c, std::ostream* os) { *os << c.name; }

class TransferNotStarted : public TransferStart,
                           public ::testing::WithParamInterface<RefusedStart> {
};

std::vector<RefusedStart> RefusedStarts() {
  return {
      {"UnreadableImage",
       [](TransferStart& t) { t.owner.m_job.szFullPath = (t.folder / "missing.qlb").string(); },
       StartOutcome::kUnreadable, false, {}},
      // The flag is set before the frame fails to leave, and stays set.
      {"PortClosed", [](TransferStart& t) { t.client->ClosePort(); }, StartOutcome::kNotSent, true,
       {{kLogLink, "Port not open."}}},
      {"ModeOutsideRange", [](TransferStart& t) { t.owner.m_job.nMode = 5; }, StartOutcome::kBadMode,
       true, {}},
      {"NoOwner", [](TransferStart& t) { t.client->m_pOwner = nullptr; }, StartOutcome::kNoOwner,
       false, {}},
      // The start answer would refuse these: the device is not put into an
      // upgrade for them.
      {"EmptyChannelImage",
       [](TransferStart& t) {
         t.WriteImage({});
         t.owner.m_job.nMode = kModeChannel;
       },
       StartOutcome::kRefused, false, {}},
      {"FirmwarePayloadEndingBefore0x20000",
       [](TransferStart& t) {
         // A 10000-byte payload ends well before 0x20000, where firmware mode starts streaming.
         t.WriteImage(MakeQlb(PositionPattern(10000)));
         t.owner.m_job.nMode = kModeFirmware;
       },
       StartOutcome::kRefused, false, {}},
      {"FirmwareShorterThanHeaderAndTrailer",
       [](TransferStart& t) {
         t.WriteImage(PositionPattern(67));
         t.owner.m_job.nMode = kModeBootAndFirmware;
       },
       StartOutcome::kRefused, false, {}},
      {"NegativeSize", [](TransferStart& t) { t.owner.m_job.nFileSize = -1; },
       StartOutcome::kRefused, false, {}},
  };
}

// No refused start writes anything or leaves the image open.
TEST_P(TransferNotStarted, SendsNothing) {
  const RefusedStart& c = GetParam();
  c.arrange(*this);
  const Exchange ex = Run([&] { return static_cast<int>(client->StartTransfer()); });
  EXPECT_EQ(ex.result, static_cast<int>(c.outcome));
  EXPECT_EQ(client->m_bTransferActive, c.active);
  EXPECT_TRUE(ex.writes.empty());
  EXPECT_EQ(sinks.lines, c.lines);
  EXPECT_EQ(client->m_pImageFile, nullptr);
  // Only a refused or unreadable image is reported to the observer, and exactly once. The other
  // failures, such as a closed port, a bad mode or no owner, report nothing.
  const bool rejected = c.outcome == StartOutcome::kRefused || c.outcome == StartOutcome::kUnreadable;
  EXPECT_EQ(observer.rejections.size(), rejected ? 1u : 0u);
}

// Each test is named after its case's name, so the names must be unique and valid as gtest names.
INSTANTIATE_TEST_SUITE_P(TransferStart, TransferNotStarted, ::testing::ValuesIn(RefusedStarts()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace t42rm::unit
