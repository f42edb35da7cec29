// InspectImage against the client's own staging and streaming: for each image
// the client is driven through a whole transfer on the in-memory device (start
// answer, a DevNextBlock per block, DevCrcRequest) and every block it streams,
// and every refusal, must be what the offline check predicted.
#include "protocol/image_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "common/fake_clock.h"
#include "protocol/cSerialClient1.h"
#include "protocol/streaming_state.h"
#include "sim/device_protocol.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/fake_serial_device.h"

namespace t42rm::clitest {
namespace {

struct Streamed {
  std::optional<StagedImage> staged;
  std::vector<StreamedBlock> blocks;
  std::optional<uint32_t> imageCrc;
  std::optional<ImageRefusal> rejected;
  uint32_t stored = 0, computed = 0;
  bool startRefused = false;  // the transfer start refused it already
};

class Recorder final : public TransferObserver {
 public:
  explicit Recorder(Streamed& s) : s_(s) {}
  void OnImageStaged(const StagedImage& image) override { s_.staged = image; }
  void OnBlockSent(uint32_t offset, uint32_t, bool blank, bool, uint32_t crc) override {
    s_.blocks.push_back({offset, blank, crc});
  }
  void OnImageCrcSent(uint32_t crc) override { s_.imageCrc = crc; }
  void OnImageRejected(ImageRefusal reason, uint32_t stored, uint32_t computed,
                       const std::string&) override {
    s_.rejected = reason;
    s_.stored = stored;
    s_.computed = computed;
  }

 private:
  Streamed& s_;
};

struct Owner final : ClientOwner {};

// One whole transfer of the file at path in mode, as the device leads it.
Streamed StreamWithClient(const std::string& path, UpgradeMode mode, int32_t size) {
  ResetStreamingState();
  FakeClock clock;
  Owner owner;
  owner.m_job = {mode, path, "image", size};
  Streamed s;
  Recorder recorder(s);
  cSerialClient1 client(std::make_unique<testing::FakeSerialDevice>(), &clock);
  client.m_pOwner = &owner;
  client.SetObserver(&recorder);
  client.InitPort(nullptr, 4096, 4096);
  EXPECT_EQ(client.OpenPort(PortSettings{}, "fake"), 1);
  const StartOutcome start = client.StartTransfer();
  EXPECT_TRUE(start == StartOutcome::kStarted || start == StartOutcome::kRefused);
  s.startRefused = start == StartOutcome::kRefused;
  // The device answers all the same (as a device still in an earlier session
  // would): the staging must refuse on its own too.
  client.m_bTransferActive = true;
  auto deliver = [&](uint16_t code) {
    const sim::DeviceFrame f = sim::EncodeDeviceFrame(code);
    client.OnReceive(f.data(), static_cast<uint32_t>(f.size()));
  };
  deliver(sim::StartCodeForMode(mode)->answer);
  if (s.staged) {
    while (s.blocks.size() < s.staged->blocksExpected) {
      const size_t before = s.blocks.size();
      deliver(kCodeDevNextBlock);
      if (s.blocks.size() == before) break;  // the client sent nothing: stop asking
    }
    deliver(kCodeDevCrcRequest);
  }
  return s;
}

Bytes BadTrailer(Bytes qlb) {
  qlb.back() ^= 0x01;
  return qlb;
}

struct Case {
  const char* name;
  UpgradeMode mode;
  Bytes file;
  ImageRefusal problem;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class InspectImageMatchesClient : public ::testing::TestWithParam<Case> {};

TEST_P(InspectImageMatchesClient, SameBlocksCrcsAndRefusals) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string path = dir / "image";
  WriteFile(path, c.file);

  const ImageReport report = InspectImage(path, c.mode);
  const Streamed client = StreamWithClient(path, c.mode, static_cast<int32_t>(c.file.size()));

  ASSERT_EQ(report.problem, c.problem) << report.detail;
  EXPECT_EQ(report.size, static_cast<int64_t>(c.file.size()));
  // What the size alone tells is refused before the start frame.
  EXPECT_EQ(client.startRefused, c.problem == ImageRefusal::kNothingFromFile ||
                                     c.problem == ImageRefusal::kTooShort);
  if (report.Accepted()) {
    ASSERT_TRUE(client.staged);
    EXPECT_FALSE(client.rejected);
    EXPECT_EQ(report.firstOffset, client.staged->firstOffset);
    EXPECT_EQ(report.bufferLength, client.staged->bufferLength);
    EXPECT_EQ(report.BlocksToSend(), client.staged->blocksExpected);
    EXPECT_EQ(report.imageCrc, client.staged->imageCrc);
    ASSERT_EQ(report.blocks.size(), client.blocks.size());
    for (size_t i = 0; i < report.blocks.size(); ++i) {
      SCOPED_TRACE("block " + std::to_string(i));
      EXPECT_EQ(report.blocks[i].offset, client.blocks[i].offset);
      EXPECT_EQ(report.blocks[i].blank, client.blocks[i].blank);
      EXPECT_EQ(report.blocks[i].crc, client.blocks[i].crc);
    }
    ASSERT_TRUE(client.imageCrc);
    EXPECT_EQ(report.imageCrc, *client.imageCrc);
    EXPECT_EQ(report.fileBlocks, client.staged->fileBlocks);
    EXPECT_EQ(report.paddingBlocks, client.staged->paddingBlocks);
    EXPECT_EQ(report.fileBlocks + report.paddingBlocks, report.BlocksToSend());
    EXPECT_GT(report.fileBlocks, 0u);
    EXPECT_GT(report.DataBlocks(), 0u);
    return;
  }
  // Refused offline: the client, given the same file, streams nothing.
  EXPECT_TRUE(report.blocks.empty());
  EXPECT_TRUE(client.blocks.empty());
  switch (c.problem) {
    case ImageRefusal::kStoredCrcMismatch:
      ASSERT_EQ(client.rejected, ImageRefusal::kStoredCrcMismatch);
      EXPECT_EQ(report.storedCrc, client.stored);
      EXPECT_EQ(report.computedCrc, client.computed);
      EXPECT_NE(report.storedCrc, report.computedCrc);
      break;
    case ImageRefusal::kTooShort:
      EXPECT_EQ(client.rejected, ImageRefusal::kTooShort);
      break;
    case ImageRefusal::kNothingFromFile:
      EXPECT_EQ(client.rejected, ImageRefusal::kNothingFromFile);
      EXPECT_FALSE(client.imageCrc.has_value());
      break;
    default:
      break;
  }
}

const size_t kFirmwareEnd = kFirmwareFirstOffset + kFirmwareCrcLength;

INSTANTIATE_TEST_SUITE_P(
    Images, InspectImageMatchesClient,
    ::testing::Values(
        // The payload ends inside a block: 0xFF where the trailer was, then zeros.
        Case{"BootPartialLastBlock", kModeBootAndFirmware,
             QlbFromStaged(BlankWithData(3 * kBlockSize + 100 + kQlbOverhead, {0, 2, 3})),
             ImageRefusal::kNone},
        Case{"FirmwareWhole", kModeFirmware,
             QlbFromStaged(BlankWithData(kFirmwareEnd, {3, 16, 17, kFirmwareEnd / kBlockSize - 1})),
             ImageRefusal::kNone},
        // Shorter than the CRC region: the rest of the 192 blocks are zeros.
        Case{"FirmwareShort", kModeFirmware,
             QlbFromStaged(BlankWithData(kFirmwareFirstOffset + 5000, {16})), ImageRefusal::kNone},
        Case{"ModuleShorterThanCrcRegion", kModeModule, BlankWithData(10000, {0, 1}),
             ImageRefusal::kNone},
        Case{"ModuleLongerThanCrcRegion", kModeModule, BlankWithData(0x50000, {0, 39}),
             ImageRefusal::kNone},
        Case{"ChannelRoundedUp", kModeChannel, BlankWithData(10000, {0, 1}), ImageRefusal::kNone},
        Case{"ChannelWholeBlocksFirstBlank", kModeChannel, BlankWithData(2 * kBlockSize, {1}),
             ImageRefusal::kNone},
        // A firmware image taken in channel mode is streamed as it is.
        Case{"QlbInChannelMode", kModeChannel, QlbFromStaged(BlankWithData(2 * kBlockSize, {0})),
             ImageRefusal::kNone},
        Case{"BootStoredCrcMismatch", kModeBootAndFirmware,
             BadTrailer(QlbFromStaged(BlankWithData(2 * kBlockSize, {0}))),
             ImageRefusal::kStoredCrcMismatch},
        Case{"FirmwareStoredCrcMismatch", kModeFirmware,
             BadTrailer(QlbFromStaged(BlankWithData(kFirmwareEnd, {16}))),
             ImageRefusal::kStoredCrcMismatch},
        Case{"FirmwareTooShort", kModeFirmware, Bytes(kQlbOverhead - 1, 0x11),
             ImageRefusal::kTooShort},
        Case{"ChannelEmpty", kModeChannel, Bytes{}, ImageRefusal::kNothingFromFile},
        // Not one byte of the file would be streamed: refused, not padded.
        Case{"ModuleEmpty", kModeModule, Bytes{}, ImageRefusal::kNothingFromFile},
        Case{"BootWithoutPayload", kModeBootAndFirmware, QlbFromStaged(Bytes(kQlbOverhead, 0xFF)),
             ImageRefusal::kNothingFromFile},
        Case{"Firmware168Bytes", kModeFirmware, QlbFromStaged(BlankWithData(100 + kQlbOverhead, {0})),
             ImageRefusal::kNothingFromFile},
        Case{"FirmwarePayloadEndingAt0x20000", kModeFirmware,
             QlbFromStaged(BlankWithData(kFirmwareFirstOffset + kQlbOverhead, {15})),
             ImageRefusal::kNothingFromFile},
        Case{"FirmwarePayloadOneByteInto0x20000", kModeFirmware,
             QlbFromStaged(BlankWithData(kFirmwareFirstOffset + 1 + kQlbOverhead, {15})),
             ImageRefusal::kNone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InspectImage, RefusesWhatCannotBeRead) {
  TempDir dir;
  EXPECT_EQ(InspectImage(dir / "missing.qlu", kModeChannel).problem, ImageRefusal::kUnreadable);
  WriteFile(dir / "x.qlu", Bytes(100, 1));
  EXPECT_EQ(InspectImage(dir / "x.qlu", 7).problem, ImageRefusal::kBadMode);
}

// Nothing but a regular file is opened: a named pipe without a writer would
// block the open (and the check) for ever.
TEST(InspectImage, RefusesWhatIsNotARegularFileWithoutOpeningIt) {
  TempDir dir;
  const std::string pipe = dir / "pipe.qlu";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string kind;
  } cases[] = {{pipe, "a named pipe"},
               {"/dev/null", "a character device"},
               {dir.path().string(), "a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ImageReport r = InspectImage(c.path, kModeChannel);
    EXPECT_EQ(r.problem, ImageRefusal::kNotRegularFile);
    EXPECT_NE(r.detail.find(c.kind), std::string::npos) << r.detail;
    EXPECT_TRUE(r.blocks.empty());
  }
}

}  // namespace
}  // namespace t42rm::clitest
