// Image staging and block streaming: which block answers which device frame,
// repeats, restaging, the firmware checks and the images that are refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/byte_order.h"
#include "protocol/streaming_state.h"
#include "tests/unit/client_harness.h"

namespace t42rm::unit {
namespace {

// Images whose every block starts with its own offset in the staging buffer:
// a channel image as it is, and a firmware image whose payload is the pattern
// (the header is stripped, so payload offset = staging offset).
const Bytes kPlainImage = PositionPattern(4 * 8192);
const Bytes kFirmwareImage = MakeQlb(PositionPattern(0x20000 + 4 * 8192));

struct Ask {
  uint16_t code;
  uint16_t status = 0;
};

struct SequenceCase {
  std::string name;
  bool firmwareImage;
  std::vector<Ask> asks;
  std::vector<uint32_t> sent;  // offset of the block each ask is answered with
  UpgradeMode jobMode = kModeChannel;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

std::vector<SequenceCase> SequenceCases() {
  return {
      {"RepeatAfterBlocks0And8192", false,
       {{0x1043}, {0x1021}, {0x1021, 192}, {0x1021}}, {0, 8192, 8192, 16384}},
      {"RepeatOfTheFirstBlock", false, {{0x1043}, {0x1021, 192}, {0x1021}}, {0, 0, 8192}},
      // A repeat below the first byte repeats block 0.
      {"StartAnswerAskingARepeat", false, {{0x1043, 192}, {0x1021}}, {0, 8192}},
      {"FirmwareStartAnswerAskingARepeat", true, {{0x1007, 192}, {0x1021}}, {0x1E000, 0x20000},
       kModeFirmware},
      {"SecondStartAnswerMidStream", false,
       {{0x1043}, {0x1021}, {0x1021}, {0x1043}, {0x1021}}, {0, 8192, 16384, 0, 8192}},
      {"FirmwareSecondStartAnswerMidStream", true,
       {{0x1007}, {0x1021}, {0x1007}, {0x1021}}, {0x20000, 0x22000, 0x20000, 0x22000},
       kModeFirmware},
      {"StartAnswerOfAnotherModeMidStream", false,
       {{0x1043}, {0x1021}, {0x1041}, {0x1021}}, {0, 8192, 0, 8192}},
      {"BootAnswerAfterFirmwareStream", true, {{0x1007}, {0x1021}, {0x1005}}, {0x20000, 0x22000, 0},
       kModeFirmware},
      // The answer's code alone chooses the preparation, not the job's mode.
      {"FirmwareAnswerWhileTheJobIsModule", true, {{0x1007}, {0x1021}}, {0x20000, 0x22000},
       kModeModule},
  };
}

class BlockSequence : public ClientFixture, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(BlockSequence, AnswersEachAskWithTheRightBlock) {
  const SequenceCase& c = GetParam();
  ASSERT_EQ(c.asks.size(), c.sent.size());
  WriteImage(c.firmwareImage ? kFirmwareImage : kPlainImage);
  owner.m_job.nMode = c.jobMode;
  for (size_t i = 0; i < c.asks.size(); ++i) {
    SCOPED_TRACE("ask " + std::to_string(i));
    const Exchange ex = Deliver(c.asks[i].code, c.asks[i].status);
    EXPECT_EQ(ex.result, 0);
    const auto block = AsBlock(ex);
    ASSERT_TRUE(block.has_value());
    ASSERT_FALSE(block->blank);
    EXPECT_EQ(block->header, CrcFrame(0x1020, ReferenceCrc32(block->data)));
    EXPECT_EQ(get_le32(block->data.data()), c.sent[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Streaming, BlockSequence, ::testing::ValuesIn(SequenceCases()),
                         [](const auto& info) { return info.param.name; });

class Staging : public ClientFixture {};

TEST_F(Staging, SecondStartAnswerReadsTheFileAgain) {
  const auto path = WriteImage(kPlainImage);
  EXPECT_EQ(AsBlock(Deliver(0x1043))->data, BlockAt(kPlainImage, 0));

  Bytes changed = kPlainImage;
  for (uint8_t& b : changed) b ^= 0x5A;
  WriteImage(changed);
  // Still the first staging until the device answers the start again.
  EXPECT_EQ(AsBlock(Deliver(0x1021))->data, BlockAt(kPlainImage, 8192));
  EXPECT_EQ(AsBlock(Deliver(0x1043))->data, BlockAt(changed, 0));
  EXPECT_EQ(AsBlock(Deliver(0x1021))->data, BlockAt(changed, 8192));
}

TEST_F(Staging, BlockWithTheCheckValueAsCrc) {
  const Bytes prefix = PositionPattern(8188);
  const Bytes image = Concat({prefix, ForceCrc(prefix, 0xCBF43926u)});
  ASSERT_EQ(ReferenceCrc32(image), 0xCBF43926u);
  WriteImage(image);
  const Exchange ex = Deliver(0x1043);
  const auto block = AsBlock(ex);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->header,
            (Bytes{0xFD, 0xC9, 0x20, 0x10, 0x00, 0x00, 0xF4, 0xCB, 0x26, 0x39, 0x8D, 0xC5}));
  EXPECT_EQ(sinks.At(kLogSend),
            (std::vector<LogLine>{
                {kLogSend, "ex_Send[crc=cbf43926]: 0xc9fd, 0xc58d, 0x1020, 0x0, 0xcbf4 = 0x3926"}}));
  EXPECT_NE(std::find(sinks.traces.begin(), sinks.traces.end(), "00000000, 0 \n"), sinks.traces.end());
}

// Images streamed with zero padding after their end say how many blocks carry
// the image and how many are padding.
TEST_F(Staging, PaddingBlocksAreCountedWhenStaged) {
  struct StagedObserver : RecordingObserver {
    void OnImageStaged(const StagedImage& image) override { staged.push_back(image); }
    std::vector<StagedImage> staged;
  } seen;
  client->SetObserver(&seen);
  struct Case {
    const char* name;
    uint16_t answer;
    Bytes file;
    uint32_t blocks, fileBlocks, paddingBlocks;
  };
  const Case cases[] = {
      // One payload byte past 0x20000: one block of it, 191 of zeros.
      {"FirmwarePayloadOneByteIntoTheStream", 0x1007, MakeQlb(PositionPattern(0x20001)), 192, 1,
       191},
      {"FirmwareFillingItsRegion", 0x1007, MakeQlb(PositionPattern(0x1A0000 - 68)), 192, 192, 0},
      // The block after the payload holds only the 0xFF where header and
      // trailer were: no byte of the file, so padding.
      {"FirmwareFillSpillingIntoAnExtraBlock", 0x1007, MakeQlb(PositionPattern(0x1A0000)), 193,
       192, 1},
      {"ModuleOf10000Bytes", 0x1041, PositionPattern(10000), 32, 2, 30},
      {"ChannelOf10000Bytes", 0x1043, PositionPattern(10000), 2, 2, 0},
      {"BootOf3Blocks", 0x1005, MakeQlb(PositionPattern(3 * 8192 - 68)), 3, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.staged.clear();
    WriteImage(c.file);
    ASSERT_TRUE(AsBlock(Deliver(c.answer)).has_value());
    ASSERT_EQ(seen.staged.size(), 1u);
    EXPECT_EQ(seen.staged[0].blocksExpected, c.blocks);
    EXPECT_EQ(seen.staged[0].fileBlocks, c.fileBlocks);
    EXPECT_EQ(seen.staged[0].paddingBlocks, c.paddingBlocks);
  }
  client->SetObserver(&observer);
}

TEST(BlankBlock, OnlyEightKiBOfFFIsBlank) {
  const Bytes blank = Filled(8192, 0xFF);
  EXPECT_EQ(cSerialClient1::IsBlankBlock(blank.data()), 1);
  for (size_t at : {size_t{0}, size_t{4000}, size_t{8191}}) {
    Bytes block = blank;
    block[at] = 0xFE;
    EXPECT_EQ(cSerialClient1::IsBlankBlock(block.data()), 0) << "byte " << at;
  }
}

TEST_F(Staging, CrcRequestBeforeAnyStartAnswerCarriesZeroAndEnds) {
  const Exchange ex = Deliver(0x1023);
  EXPECT_EQ(ex.result, 0);
  EXPECT_EQ(ex.writes, (std::vector<Bytes>{
                           {0xFD, 0xC9, 0x23, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8D, 0xC5}}));
  EXPECT_FALSE(client->m_bTransferActive);
  EXPECT_TRUE(Deliver(0x1001).writes.empty());
}

TEST_F(Staging, BlockRequestWithNothingStagedSendsNothing) {
  for (uint16_t status : {uint16_t{0}, uint16_t{192}}) {
    SCOPED_TRACE(status);
    ClearLog();
    const Exchange ex = Deliver(0x1021, status);
    EXPECT_EQ(ex.result, -1);
    EXPECT_TRUE(ex.writes.empty());
    EXPECT_EQ(sinks.At(kLogError).size(), 1u);
  }
}

// A device that asks for one block again and again: each repeat up to the
// owner's limit is served, the next ends the transfer with nothing sent. A
// request for the next block, or a new start answer, starts the count again.
TEST_F(Staging, RepeatsOfOneBlockEndTheTransferPastTheLimit) {
  struct Case {
    int32_t limit;
    std::vector<Ask> asks;  // after the start answer
    int served;             // asks answered with a block before the limit hit
    bool hits;
    uint32_t index;  // of the block the limit hit
  };
  const Ask next{0x1021}, again{0x1021, 192}, restart{0x1043};
  const std::vector<Ask> twentyOne(21, again);
  const Case cases[] = {
      {1, {next, again, again}, 2, true, 1},
      {3, {again, again, again, again}, 3, true, 0},
      {2, {again, again, next, again, again, next}, 6, false, 0},
      {2, {again, again, restart, again, again}, 5, false, 0},
      {kDefaultBlockRepeatLimit, twentyOne, 20, true, 0},
      {0, twentyOne, 21, false, 0},  // no limit
  };
  WriteImage(kPlainImage);
  owner.m_job.nFileSize = static_cast<int32_t>(kPlainImage.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", " << c.asks.size() << " asks");
    ResetStreamingState();
    client->m_bTransferActive = true;
    observer.repeatLimits.clear();
    owner.m_nBlockRepeatLimit = c.limit;
    ASSERT_EQ(Deliver(0x1043).result, 0);
    int served = 0;
    for (const Ask& a : c.asks) {
      ClearLog();
      const int32_t offsetBefore = g_nBlockOffset;
      const Exchange ex = Deliver(a.code, a.status);
      if (ex.result != 0) {
        EXPECT_TRUE(ex.writes.empty());
        EXPECT_EQ(sinks.At(kLogError).size(), 1u);
        EXPECT_EQ(g_nBlockOffset, offsetBefore);  // nothing sent, nothing moved
        break;
      }
      EXPECT_TRUE(AsBlock(ex).has_value());
      ++served;
    }
    EXPECT_EQ(served, c.served);
    EXPECT_EQ(client->m_bTransferActive, !c.hits);
    if (c.hits) {
      EXPECT_EQ(observer.repeatLimits, (std::vector<std::pair<uint32_t, int32_t>>{{c.index, c.limit}}));
      EXPECT_TRUE(Deliver(0x1021).writes.empty());  // the transfer is over
    } else {
      EXPECT_TRUE(observer.repeatLimits.empty());
    }
  }
}

// Only frames that were answered tell the observer that the device moves the
// transfer on; frames the client cannot use never do.
TEST_F(Staging, OnlyAnsweredFramesCountAsProgress) {
  struct Case {
    const char* name;
    Bytes frame;
    bool progress;
  };
  Bytes badEnd = DeviceFrame(0x1021);
  badEnd[11] = 0x00;
  WriteImage(kPlainImage);
  owner.m_job.nFileSize = static_cast<int32_t>(kPlainImage.size());
  const Case before[] = {
      {"block request with nothing staged", DeviceFrame(0x1021), false},
      {"unknown code", DeviceFrame(0x1002), false},
      {"wrong end mark", badEnd, false},
      {"upgrade query", DeviceFrame(0x1001), true},
      {"start answer", DeviceFrame(0x1043), true},
      {"next block", DeviceFrame(0x1021), true},
      {"repeat", DeviceFrame(0x1021, 192), true},
      {"unknown code mid-stream", DeviceFrame(0x7777), false},
      {"CRC request", DeviceFrame(0x1023), true},
      {"anything after the end", DeviceFrame(0x1021), false},
  };
  for (const Case& c : before) {
    SCOPED_TRACE(c.name);
    observer.progress = 0;
    Deliver(c.frame);
    EXPECT_EQ(observer.progress, c.progress ? 1 : 0);
  }
}

// A firmware image whose stored CRC does not match: nothing answers the start,
// the observer gets both CRC values, and the CRC answer reports the computed one.
TEST_F(Staging, StoredCrcMismatchSendsNothing) {
  struct Case {
    const char* name;
    uint16_t answer;
    size_t flipAt;  // from the end of the file
  };
  const Case cases[] = {
      {"BootTrailerAltered", 0x1005, 1},
      {"FirmwarePayloadAltered", 0x1007, 1000},
      {"FirmwareHeaderAltered", 0x1007, 3000 + 68 - 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetStreamingState();
    client->m_bTransferActive = true;
    observer.rejections.clear();
    ClearLog();
    Bytes file = MakeQlb(PositionPattern(3000));
    file[file.size() - c.flipAt] ^= 0x01;
    WriteImage(file);
    const uint32_t stored = get_le32(&file[file.size() - 4]);
    const uint32_t computed = ReferenceCrc32(file, 0, file.size() - 4);
    ASSERT_NE(stored, computed);

    const Exchange ex = Deliver(c.answer);
    EXPECT_EQ(ex.result, 0);
    EXPECT_TRUE(ex.writes.empty());
    ASSERT_EQ(observer.rejections.size(), 1u);
    EXPECT_EQ(observer.rejections[0].reason, ImageRefusal::kStoredCrcMismatch);
    EXPECT_EQ(observer.rejections[0].stored, stored);
    EXPECT_EQ(observer.rejections[0].computed, computed);
    EXPECT_TRUE(sinks.At(kLogError).empty()) << "reported to the observer only, not logged";
    EXPECT_EQ(Deliver(0x1023).writes, std::vector<Bytes>{CrcFrame(0x1023, computed)});
  }
}

// The staging buffer of a second start answer cannot be had: the first
// image must not go on streaming, nor its CRC be reported.
TEST_F(Staging, NoMemoryForASecondStartAnswerLeavesNothingOfTheFirst) {
  WriteImage(kPlainImage);
  ASSERT_TRUE(AsBlock(Deliver(0x1043)).has_value());
  g_pfnNewStagingBuffer = [](uint32_t) { return std::unique_ptr<uint8_t[]>(); };
  const Exchange ex = Deliver(0x1043);
  g_pfnNewStagingBuffer = NewStagingBuffer;
  EXPECT_EQ(ex.result, -1);
  EXPECT_TRUE(ex.writes.empty());
  ASSERT_EQ(observer.rejections.size(), 1u);
  EXPECT_EQ(observer.rejections[0].reason, ImageRefusal::kNoMemory);
  EXPECT_TRUE(Deliver(0x1021).writes.empty());
  EXPECT_EQ(Deliver(0x1023).writes, std::vector<Bytes>{CrcFrame(0x1023, 0)});
}

struct RejectCase {
  std::string name;
  uint16_t answer;
  Bytes file;  // empty: no file at all
  int32_t jobSize;
  ImageRefusal reason;
};

std::vector<RejectCase> RejectCases() {
  return {
      {"FirmwareImageOf67Bytes", 0x1007, PositionPattern(67), 67, ImageRefusal::kTooShort},
      {"BootImageOf67Bytes", 0x1005, PositionPattern(67), 67, ImageRefusal::kTooShort},
      {"NegativeSize", 0x1043, PositionPattern(100), -1, ImageRefusal::kSizeOutOfRange},
      {"SizeAbove64MiB", 0x1041, PositionPattern(100), kMaxImageSize + 1, ImageRefusal::kSizeOutOfRange},
      {"FileShorterThanItsSize", 0x1043, PositionPattern(100), 200, ImageRefusal::kShrunk},
      {"FirmwareFileShorterThanItsSize", 0x1005, MakeQlb(PositionPattern(1000)), 2000,
       ImageRefusal::kShrunk},
      {"MissingFile", 0x1043, {}, 100, ImageRefusal::kCannotOpen},
      // Not one byte of the file would be streamed.
      {"BootImageWithoutPayload", 0x1005, MakeQlb({}), 68, ImageRefusal::kNothingFromFile},
      {"Qlb168BytesInFirmwareMode", 0x1007, MakeQlb(PositionPattern(100)), 168,
       ImageRefusal::kNothingFromFile},
      {"FirmwarePayloadEndingAt0x20000", 0x1007, MakeQlb(PositionPattern(0x20000)),
       0x20000 + 68, ImageRefusal::kNothingFromFile},
  };
}

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class RefusedImage : public ClientFixture, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RefusedImage, NothingIsSentNowOrOnTheNextBlockRequest) {
  const RejectCase& c = GetParam();
  // A transfer under way first, and a chunked upload's file open: a refused
  // image must leave neither streaming nor open, nor the earlier CRC.
  WriteImage(kPlainImage, "previous.qlu");
  ASSERT_TRUE(AsBlock(Deliver(0x1043)).has_value());
  FrameHeader startOver{kStartMark, kCodeResUpgradeF, kChunkStartOver, 0, 0, kEndMark};
  ASSERT_EQ(client->ResUpgradeF(startOver, nullptr), 0);
  ASSERT_NE(client->m_pImageFile, nullptr);

  if (c.file.empty()) {
    owner.m_job.szFullPath = (folder / "missing.qlu").string();
    owner.m_job.szFileName = "missing.qlu";
  } else {
    WriteImage(c.file);
  }
  owner.m_job.nFileSize = c.jobSize;
  ClearLog();
  const Exchange ex = Deliver(c.answer);
  EXPECT_EQ(ex.result, -1);
  EXPECT_TRUE(ex.writes.empty());
  EXPECT_EQ(sinks.At(kLogError).size(), 1u);
  ASSERT_EQ(observer.rejections.size(), 1u);
  EXPECT_EQ(observer.rejections[0].reason, c.reason);
  EXPECT_EQ(client->m_pImageFile, nullptr);

  const Exchange next = Deliver(0x1021);
  EXPECT_EQ(next.result, -1);
  EXPECT_TRUE(next.writes.empty());
  EXPECT_EQ(Deliver(0x1023).writes, std::vector<Bytes>{CrcFrame(0x1023, 0)});
}

INSTANTIATE_TEST_SUITE_P(Staging, RefusedImage, ::testing::ValuesIn(RejectCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace t42rm::unit
