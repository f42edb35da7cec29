// A line that goes away while a data block is written (an adapter pulled out,
// a board powered off): the client stops writing the block into it, does not
// count the block as sent, and reports the loss once, naming the block.
#include <gtest/gtest.h>

#include "tests/unit/client_harness.h"

namespace t42rm::unit {
namespace {

struct CutCase {
  std::string name;
  int writesBeforeLoss;  // of the second block's writes (header first); 0: gone before it
  std::string timeline;  // what the client wrote and slept for the second block
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class LineGoneDuringBlock : public ClientFixture, public ::testing::WithParamInterface<CutCase> {};

TEST_P(LineGoneDuringBlock, RestOfTheBlockIsNotWritten) {
  const CutCase& c = GetParam();
  WriteImage(PositionPattern(3 * kBlockSize), "c.qlu");
  owner.m_job.nMode = kModeChannel;
  ASSERT_EQ(Deliver(kCodeResUpgradeChannel).timeline, kDataBlockTimeline);
  ClearLog();

  {
    std::lock_guard lock(wire->mutex);
    if (c.writesBeforeLoss == 0)
      wire->hungUp = true;
    else
      wire->hangUpAtWrite = wire->writeCount + c.writesBeforeLoss;
  }
  const Exchange ex = Deliver(kCodeDevNextBlock);

  EXPECT_EQ(ex.timeline, c.timeline);
  EXPECT_EQ(observer.sent, (std::vector<uint32_t>{0}));
  EXPECT_EQ(observer.cut, (std::vector<uint32_t>{1}));
  ASSERT_EQ(observer.lost.size(), 1u);
  const std::vector<LogLine> link = sinks.At(kLogLink);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_NE(link[0].text.find("Device lost: "), std::string::npos) << link[0].text;

  // The reader finds the hang-up too and reports it after the block: the
  // loss is told once.
  client->OnDeviceLost({"read", 5, "Input/output error"});
  EXPECT_EQ(observer.lost.size(), 1u);
  EXPECT_EQ(sinks.At(kLogLink).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineGoneDuringBlock,
    ::testing::Values(
        // The header's write fails; its pause and the header pause still pass.
        CutCase{"GoneBeforeTheHeader", 0, "S10 S20"},
        CutCase{"GoneAfterTheHeader", 1, "W S10 S20"},
        CutCase{"GoneAfterThreePieces", 4, "W S10 S20 W S10 S140 W S10 S140 W S10"},
        CutCase{"GoneBeforeTheLastPiece", 8,
                "W S10 S20 W S10 S140 W S10 S140 W S10 S140 W S10 S140 W S10 S140 W S10 S140 W "
                "S10"}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST_F(LineGoneDuringBlock, GoneAfterTheLastPieceIsABlockSent) {
  // Every piece was handed over before the line went: the device may have
  // had all of it (a device that hangs up once it has a block does). The
  // loss is the reader's to report, after the block.
  WriteImage(PositionPattern(3 * kBlockSize), "c.qlu");
  owner.m_job.nMode = kModeChannel;
  Deliver(kCodeResUpgradeChannel);
  {
    std::lock_guard lock(wire->mutex);
    wire->hangUpAtWrite = wire->writeCount + 1 + kBlockWrites;
  }
  EXPECT_EQ(Deliver(kCodeDevNextBlock).timeline, kDataBlockTimeline);
  EXPECT_EQ(observer.sent, (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(observer.cut.empty());
  EXPECT_TRUE(observer.lost.empty());
}

TEST_F(LineGoneDuringBlock, ALossMarkedByTheReaderStopsTheBlockToo) {
  // The reader saw the hang-up first (it marks the port before it hands the
  // loss over); the writes themselves have not failed yet.
  WriteImage(PositionPattern(3 * kBlockSize), "c.qlu");
  owner.m_job.nMode = kModeChannel;
  Deliver(kCodeResUpgradeChannel);
  client->MarkDeviceLost();
  const Exchange ex = Deliver(kCodeDevNextBlock);
  EXPECT_EQ(ex.timeline, "W S10 S20");
  EXPECT_EQ(observer.cut, (std::vector<uint32_t>{1}));
  EXPECT_EQ(observer.lost.size(), 1u);
}

}  // namespace
}  // namespace t42rm::unit
