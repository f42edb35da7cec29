// The simulator on the master of a pseudo-terminal, in a thread; the test is
// the client on the slave, writing its frames by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/posix/pseudo_terminal.h"
#include "sim/device_simulator.h"
#include "tests/sim/pty_client.h"

namespace t42rm::sim {
namespace {

using namespace t42rm::sim::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs DeviceSimulator on the pty master in its own thread, while the test talks through a
// PtyClient on the slave.
class SimulatorOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    OsError error;
    // The slave is opened and configured before any simulator starts, so the line is ready when
    // the first frame is sent.
    ASSERT_TRUE(OpenPseudoTerminal(pty_, error)) << error.Describe();
    slave_ = CreatePlatformSerialDevice();
    ASSERT_TRUE(slave_->Open(pty_.slavePath)) << slave_->LastError().Describe();
    ASSERT_TRUE(slave_->ApplySettings(LineSettings{})) << slave_->LastError().Describe();
    client_ = std::make_unique<PtyClient>(*slave_);
  }
  void TearDown() override {
    // Cancel comes before join. A test that stopped on an ASSERT before Finish would otherwise
    // block forever while Run waits. The progress log is printed only when the test failed.
    if (sim_) sim_->Cancel();
    if (thread_.joinable()) thread_.join();
    if (HasFailure()) std::cerr << "simulator progress:\n" << log_;
  }

  SimulatorOptions Options() {
    SimulatorOptions o;
    o.startTimeoutMs = 3000;
    o.replyTimeoutMs = 3000;
    o.emptyImageWaitMs = 100;
    // Called from the simulator thread. log_ is read in TearDown only after the join.
    o.onProgress = [this](std::string_view line) { log_.append(line).append("\n"); };
    return o;
  }
  void Start(SimulatorOptions o) {
    sim_ = std::make_unique<DeviceSimulator>(*pty_.master, MonotonicClock(), std::move(o));
    // result_ is written before simDone_ is set. Only one Start per test is possible, because
    // assigning over a joinable thread_ would terminate.
    thread_ = std::thread([this] {
      result_ = sim_->Run();
      simDone_.store(true);
    });
  }
  SimResult Finish() {
    // Blocks until Run returns. The thread is then not joinable, so TearDown skips the join.
    thread_.join();
    return result_;
  }

  // Answers every device frame as the client does, until the ImageCrc is
  // sent or the device stops; returns the device frames seen.
  std::vector<Bytes> PlayChannelClient(const Bytes& image) {
    std::vector<Bytes> seen;
    size_t next = 0;
    // Sends block `next` and moves on. A block that is all 0xFF goes out as kNonData with no data.
    auto sendBlock = [&] {
      const Bytes block = ChannelBlock(image, next++);
      if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xFF; }))
        client_->Send(kNonData);
      else
        client_->SendBlock(block);
    };
    for (;;) {
      // Waits up to 3000 ms for a 12-byte device frame and stops early once the simulator has
      // finished. Fewer than 12 bytes means the device stopped or went quiet.
      Bytes f = client_->Receive(12, 3000, [this] { return simDone_.load(); });
      if (f.size() < 12) return seen;
      seen.push_back(f);
      // Device frames carry the code high byte first, so bytes 0x10, 0x21 give 0x1021.
      const int code = f[2] << 8 | f[3];
      if (code == 0x1043) {
        // This code is also the first answer to the start frame, so seeing it again starts the
        // image over from block 0, as in RestartAfterBlock1.
        next = 0;
        sendBlock();
      } else if (code == 0x1021) {
        // Byte 5 of 0xC0 asks for the same block again. After block 0 was sent, next is 1.
        // Stepping back to 0 resends block 0 and leaves next at 1 again.
        if (f[5] == 0xC0) --next;
        sendBlock();
      } else if (code == 0x1001) {
        client_->Send(kUpgrade);
      } else if (code == 0x1023) {
        // The CRC covers the unpadded image. After it the conversation is over.
        client_->Send(ImageCrc(Crc32(image)));
        return seen;
      } else {
        return seen;
      }
    }
  }

  PseudoTerminal pty_;
  std::unique_ptr<SerialDevice> slave_;
  std::unique_ptr<PtyClient> client_;
  std::unique_ptr<DeviceSimulator> sim_;
  std::thread thread_;
  // Atomic because the test thread polls it while the simulator thread sets it.
  std::atomic<bool> simDone_{false};
  // Read only after the simulator thread is joined.
  SimResult result_;
  std::string log_;
};

TEST_F(SimulatorOnPty, ChannelUpgradeEndToEnd) {
  const Bytes image = PatternImage(10000);  // two blocks, the second zero-padded
  Start(Options());

  // Written out byte for byte rather than with ChannelStart, so the test pins down the exact frame
  // layout the simulator accepts.
  client_->Send({0xFD, 0xC9, 0x42, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,  //
                 0xFE, 0xC5, 0x00, 0x00, 0x10, 0x27, 0x00, 0x00, 0x0D, 0xC9, 0x00, 0x00});
  // The answer is compared byte for byte.
  EXPECT_EQ(client_->Receive(12), (Bytes{0xFD, 0x5A, 0x10, 0x43, 0, 0, 0, 0, 0, 0, 0xC5, 0x8D}));
  client_->SendBlock(ChannelBlock(image, 0));
  EXPECT_EQ(client_->Receive(12), (Bytes{0xFD, 0x5A, 0x10, 0x21, 0, 0, 0, 0, 0, 0, 0xC5, 0x8D}));
  client_->SendBlock(ChannelBlock(image, 1));
  EXPECT_EQ(client_->Receive(12), (Bytes{0xFD, 0x5A, 0x10, 0x23, 0, 0, 0, 0, 0, 0, 0xC5, 0x8D}));
  const uint32_t crc = Crc32(image);
  client_->Send(ImageCrc(crc));

  const SimResult r = Finish();
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.mode, kModeChannel);
  EXPECT_EQ(r.imageSize, 10000u);
  EXPECT_EQ(r.blocksReceived, 2);
  EXPECT_EQ(r.imageCrc, crc);
  EXPECT_EQ(r.computedCrc, crc);
  EXPECT_EQ(r.region, image);  // the CRC region is the size, not the padded blocks
  EXPECT_TRUE(r.violations.empty());
  char expected[96];
  std::snprintf(expected, sizeof expected, "verdict: ok mode=channel size=10000 blocks=2 repeats=0 crc=%08x", crc);
  EXPECT_THAT(r.Summary(), StartsWith(expected));
}

TEST_F(SimulatorOnPty, CrcMismatchIsAskedAgainWithStatus192) {
  const Bytes image = PatternImage(10000);
  Start(Options());
  client_->Send(ChannelStart(10000));
  ASSERT_EQ(client_->Receive(12), kResUpgradeChannel);
  const Bytes block0 = ChannelBlock(image, 0);
  // The header carries the block's CRC with one bit flipped, and the data follows as a separate
  // write.
  client_->Send(BlockHeader(Crc32(block0) ^ 0x00010000));  // wrong in the high half
  client_->Send(block0);
  // Byte 5 is 0xC0, which is 192, the repeat request of the test name.
  EXPECT_EQ(client_->Receive(12), (Bytes{0xFD, 0x5A, 0x10, 0x21, 0x00, 0xC0, 0, 0, 0, 0, 0xC5, 0x8D}));
  client_->SendBlock(block0);
  EXPECT_EQ(client_->Receive(12), kDevNextBlock);
  client_->SendBlock(ChannelBlock(image, 1));
  EXPECT_EQ(client_->Receive(12), kDevCrcRequest);
  client_->Send(ImageCrc(Crc32(image)));

  const SimResult r = Finish();
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.crcMismatches, 1);
  EXPECT_EQ(r.repeatsAsked, 1);
  // Counts the rejected copy as well, so a two-block image gives 3.
  EXPECT_EQ(r.blocksReceived, 3);
  EXPECT_EQ(r.region, image);  // the bad copy was not kept
}

TEST_F(SimulatorOnPty, NonDataIsABlankBlock) {
  Bytes image = PatternImage(3 * 8192);
  // The middle block of three is made all 0xFF, so the client may send it as non-data.
  std::fill(image.begin() + 8192, image.begin() + 2 * 8192, 0xFF);
  Start(Options());
  client_->Send(ChannelStart(3 * 8192));
  ASSERT_EQ(client_->Receive(12), kResUpgradeChannel);
  client_->SendBlock(ChannelBlock(image, 0));
  ASSERT_EQ(client_->Receive(12), kDevNextBlock);
  client_->Send({0xFD, 0xC9, 0x20, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8D, 0xC5});  // no data follows
  ASSERT_EQ(client_->Receive(12), kDevNextBlock);
  client_->SendBlock(ChannelBlock(image, 2));
  ASSERT_EQ(client_->Receive(12), kDevCrcRequest);
  client_->Send(ImageCrc(Crc32(image)));

  const SimResult r = Finish();
  EXPECT_TRUE(r.ok) << r.message;
  // The NonData frame counts as a blank and as a received block, and the region holds 0xFF in its
  // place.
  EXPECT_EQ(r.blanks, 1);
  EXPECT_EQ(r.blocksReceived, 3);
  EXPECT_EQ(r.region, image);
}

// One malformed start frame: a case name, the bytes sent, and a substring the violation text must
// contain.
struct BadStart {
  const char* name;
  Bytes bytes;
  const char* what;
};

// Makes gtest print the case name instead of the raw struct.
void PrintTo(const BadStart& c, std::ostream* os) { *os << c.name; }

class WrongStartFrame : public SimulatorOnPty, public ::testing::WithParamInterface<BadStart> {};

// Each bad start frame must give exactly one violation with its exact bytes and a message holding
// their hex. The device must stay silent: a 1-byte read over 100 ms gets nothing.
TEST_P(WrongStartFrame, IsAViolationWithItsBytesAndIsNotAnswered) {
  Start(Options());
  client_->Send(GetParam().bytes);
  const SimResult r = Finish();
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.violations.size(), 1u);
  EXPECT_THAT(r.violations[0].what, HasSubstr(GetParam().what));
  EXPECT_EQ(r.violations[0].bytes, GetParam().bytes);
  EXPECT_THAT(r.message, HasSubstr(HexBytes(GetParam().bytes)));
  EXPECT_EQ(client_->Receive(1, 100), Bytes{});
}

// Client frames carry the code low byte first: 0x08, 0x10 reads as 0x1008, and BigEndianWords,
// with each byte pair swapped, reads as 0x4210.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongStartFrame,
    ::testing::Values(
        BadStart{"FlagZero",
                 {0xFD, 0xC9, 0x42, 0x10, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,
                  0xFE, 0xC5, 0x00, 0x00, 0x10, 0x27, 0x00, 0x00, 0x0D, 0xC9, 0x00, 0x00},
                 "word 2 is 0"},
        BadStart{"HeaderOnly", {0xFD, 0xC9, 0x42, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8D, 0xC5},
                 "length 0"},
        BadStart{"DeviceEndMark", {0xFD, 0xC9, 0x42, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0xC5, 0x8D},
                 "marks"},
        BadStart{"BigEndianWords",
                 {0xFD, 0xC9, 0x10, 0x42, 0x00, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x8D, 0xC5},
                 "code 0x4210"},
        BadStart{"ReadDataIsNoStart",
                 {0xFD, 0xC9, 0x08, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,
                  0xFE, 0xC5, 0x00, 0x00, 0x10, 0x27, 0x00, 0x00, 0x0D, 0xC9, 0x00, 0x00},
                 "code 0x1008"},
        BadStart{"BodyEndMarkSwapped",
                 {0xFD, 0xC9, 0x42, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,
                  0xFE, 0xC5, 0x00, 0x00, 0x10, 0x27, 0x00, 0x00, 0xC9, 0x0D, 0x00, 0x00},
                 "body marks"},
        BadStart{"ReservedTailNotZero",
                 {0xFD, 0xC9, 0x06, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,
                  0xFE, 0xC5, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x0D, 0xC9, 0x01, 0x00},
                 "bytes 10-11"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorOnPty, StartFrameOfAnotherModeIsRefused) {
  SimulatorOptions o = Options();
  // Only a channel start is accepted. The module start below must be refused, with its mode still
  // recorded.
  o.expectedMode = kModeChannel;
  Start(std::move(o));
  client_->Send({0xFD, 0xC9, 0x40, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,  // module
                 0xFE, 0xC5, 0x00, 0x00, 0x10, 0x27, 0x00, 0x00, 0x0D, 0xC9, 0x00, 0x00});
  const SimResult r = Finish();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.mode, kModeModule);
  EXPECT_THAT(r.message, HasSubstr("refused"));
  EXPECT_THAT(r.message, HasSubstr("module"));
  EXPECT_EQ(client_->Receive(1, 100), Bytes{});
}

TEST_F(SimulatorOnPty, WrongImageCrcMakesTheVerdictNegative) {
  const Bytes image = PatternImage(5000);
  Start(Options());
  client_->Send(ChannelStart(5000));
  ASSERT_EQ(client_->Receive(12), kResUpgradeChannel);
  client_->SendBlock(ChannelBlock(image, 0));
  ASSERT_EQ(client_->Receive(12), kDevCrcRequest);
  // The CRC of the padded block instead of the 5000 image bytes.
  const uint32_t wrong = Crc32(ChannelBlock(image, 0));
  client_->Send(ImageCrc(wrong));

  const SimResult r = Finish();
  EXPECT_FALSE(r.ok);
  // A wrong image CRC is not a protocol violation. It only makes the verdict negative, and the
  // message shows the received value in hex.
  EXPECT_TRUE(r.violations.empty());
  EXPECT_EQ(r.imageCrc, wrong);
  EXPECT_EQ(r.computedCrc, Crc32(image));
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", wrong);
  EXPECT_THAT(r.message, HasSubstr(hex));
  EXPECT_THAT(r.Summary(), StartsWith("verdict: FAILED mode=channel size=5000 blocks=1"));
}

TEST_F(SimulatorOnPty, QueryAndBootStartAnswersAreChecked) {
  const Bytes image = PatternImage(5000);
  SimulatorOptions o = Options();
  // With both options the device first sends its query, and after the client's answer its boot
  // start, before its usual answer.
  o.sendUpgradeQuery = true;
  o.sendBootStart = true;
  Start(std::move(o));
  client_->Send(ChannelStart(5000));
  ASSERT_EQ(client_->Receive(12), kDevUpgradeQuery);
  client_->Send(kUpgrade);
  ASSERT_EQ(client_->Receive(12), kDevBootStart);
  // B_UPGRADE_START with 5000 = 0x1388 (low half first), but one byte off.
  client_->Send({0xFD, 0xC9, 0x06, 0x10, 0x00, 0x00, 0x89, 0x13, 0x00, 0x00, 0x8D, 0xC5});
  ASSERT_EQ(client_->Receive(12), kResUpgradeChannel);
  client_->SendBlock(ChannelBlock(image, 0));
  ASSERT_EQ(client_->Receive(12), kDevCrcRequest);
  client_->Send(ImageCrc(Crc32(image)));

  const SimResult r = Finish();
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.violations.size(), 1u);
  EXPECT_THAT(r.violations[0].what, HasSubstr("size 5001"));
  // imageCrc is dereferenced, so it must be set here. The size violation does not stop the
  // upgrade.
  EXPECT_EQ(r.computedCrc, *r.imageCrc);  // the upgrade itself went through
}

TEST_F(SimulatorOnPty, EmptyImageGoesStraightToTheCrcRequest) {
  Start(Options());
  client_->Send(ChannelStart(0));
  ASSERT_EQ(client_->Receive(12), kResUpgradeChannel);
  ASSERT_EQ(client_->Receive(12), kDevCrcRequest);
  client_->Send(ImageCrc(0));  // CRC-32 of nothing
  const SimResult r = Finish();
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.blocksReceived, 0);
  // With zero blocks the region still counts as complete.
  EXPECT_TRUE(r.regionComplete);
}

TEST_F(SimulatorOnPty, SilenceAfterARequestIsReportedWithTheBlock) {
  SimulatorOptions o = Options();
  // 200 ms shows up as "0.2 s" in the message.
  o.replyTimeoutMs = 200;
  Start(std::move(o));
  client_->Send(ChannelStart(10000));
  ASSERT_EQ(client_->Receive(12), kResUpgradeChannel);
  const SimResult r = Finish();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "no BlockHeader for block 0 within 0.2 s");
}

TEST_F(SimulatorOnPty, ClientClosingTheLineEndsRun) {
  Start(Options());
  client_->Send(ChannelStart(10000));
  ASSERT_EQ(client_->Receive(12), kResUpgradeChannel);
  // Drops every descriptor the test holds on the slave, so the simulator on the master sees the
  // hang-up while waiting for block 0.
  pty_.slaveKeeper.reset();
  slave_->Close();
  const SimResult r = Finish();
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.message, HasSubstr("hung up"));
  EXPECT_THAT(r.message, HasSubstr("block 0"));
}

TEST_F(SimulatorOnPty, CancelEndsAWaitForTheStartFrame) {
  SimulatorOptions o = Options();
  // A 60 s start timeout makes sure the cancel, not the timeout, ends the run. Cancel may come
  // before Run starts waiting.
  o.startTimeoutMs = 60000;
  Start(std::move(o));
  sim_->Cancel();
  const SimResult r = Finish();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "cancelled while waiting for start frame");
}

// Block faults on a two-block channel image: the device frames the client
// sees, and the verdict.
struct BlockFaultCase {
  const char* name;
  // Changes the default options to inject the fault.
  std::function<void(SimulatorOptions&)> set;
  // The device frames PlayChannelClient is expected to see, in order.
  std::vector<Bytes> frames;
  bool ok;
  // Checked on success too, where "complete" is expected.
  const char* message;  // substring
};

void PrintTo(const BlockFaultCase& c, std::ostream* os) { *os << c.name; }

class BlockFault : public SimulatorOnPty, public ::testing::WithParamInterface<BlockFaultCase> {};

TEST_P(BlockFault, ShapesTheConversation) {
  SimulatorOptions o = Options();
  GetParam().set(o);
  Start(std::move(o));
  client_->Send(ChannelStart(10000));
  // The start frame is sent here, so the client loop begins with the device's first answer.
  const auto frames = PlayChannelClient(PatternImage(10000));
  const SimResult r = Finish();
  EXPECT_EQ(frames, GetParam().frames);
  EXPECT_EQ(r.ok, GetParam().ok) << r.message;
  EXPECT_THAT(r.message, HasSubstr(GetParam().message));
  // The region is compared only for a good run, because a failed run may stop partway.
  if (r.ok) {
    EXPECT_EQ(r.region, PatternImage(10000));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockFault,
    ::testing::Values(
        BlockFaultCase{"RepeatBlock0Twice", [](auto& o) { o.repeatBlocks[0] = 2; },
                       {kResUpgradeChannel, kDevNextBlockRepeat, kDevNextBlockRepeat, kDevNextBlock,
                        kDevCrcRequest},
                       true, "complete"},
        BlockFaultCase{"RepeatLastBlock", [](auto& o) { o.repeatBlocks[1] = 1; },
                       {kResUpgradeChannel, kDevNextBlock, kDevNextBlockRepeat, kDevCrcRequest}, true,
                       "complete"},
        BlockFaultCase{"RestartAfterBlock1", [](auto& o) { o.restartAfterBlock = 1; },
                       {kResUpgradeChannel, kDevNextBlock, kResUpgradeChannel, kDevNextBlock,
                        kDevCrcRequest},
                       true, "complete"},
        BlockFaultCase{"SilentThenResume",
                       [](auto& o) {
                         // After block 0 the device is quiet for 100 ms. With resume it then goes
                         // on, without resume the run ends, and the client's 3000 ms receive is
                         // cut short by simDone_.
                         o.silentAfterBlock = 0;
                         o.silenceMs = 100;
                         o.resumeAfterSilence = true;
                       },
                       {kResUpgradeChannel, kDevNextBlock, kDevCrcRequest}, true, "complete"},
        BlockFaultCase{"SilentEnds",
                       [](auto& o) {
                         o.silentAfterBlock = 0;
                         o.silenceMs = 100;
                       },
                       {kResUpgradeChannel}, false, "silent after block 0 for 0.1 s as asked"},
        BlockFaultCase{"HangUpAfterBlock0", [](auto& o) { o.hangUpAfterBlock = 0; }, {kResUpgradeChannel},
                       false, "hung up after block 0 as asked"},
        BlockFaultCase{"RepeatPastTheEndIsNotApplied", [](auto& o) { o.repeatBlocks[2] = 1; },
                       {kResUpgradeChannel, kDevNextBlock, kDevCrcRequest}, false,
                       "repeat of block 2 never applied"},
        BlockFaultCase{"FrameFaultPastTheEndIsNotApplied", [](auto& o) { o.splitFrame = 4; },
                       {kResUpgradeChannel, kDevNextBlock, kDevCrcRequest}, false,
                       "split at frame 4 never applied"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorOnPty, HangUpFaultClosesTheLine) {
  SimulatorOptions o = Options();
  o.hangUpAfterBlock = 0;
  Start(std::move(o));
  client_->Send(ChannelStart(100));
  ASSERT_EQ(client_->Receive(12), kResUpgradeChannel);
  client_->SendBlock(ChannelBlock(PatternImage(100), 0));
  Finish();
  // After the simulator closed its side, a 1-byte read over 1000 ms gets nothing, and the client
  // reports the hang-up.
  EXPECT_EQ(client_->Receive(1, 1000), Bytes{});
  EXPECT_TRUE(client_->hungUp());
}

// Frame faults on the start answer of an empty image (so the next frame is
// the DevCrcRequest): exactly the bytes that reach the client.
struct FrameFaultCase {
  const char* name;
  std::function<void(SimulatorOptions&)> set;
  // Compared with the answer as one byte string, so the order must match too.
  Bytes before;        // bytes the client gets in front of the start answer
  // Sent only when not empty.
  Bytes answers = {};  // what the client sends back before the CRC request
};

void PrintTo(const FrameFaultCase& c, std::ostream* os) { *os << c.name; }

class FrameFault : public SimulatorOnPty, public ::testing::WithParamInterface<FrameFaultCase> {};

// The image is empty, so the only device frames are the start answer and then the CRC request,
// with the fault acting on frame 1.
TEST_P(FrameFault, PutsExactlyTheseBytesOnTheLine) {
  SimulatorOptions o = Options();
  GetParam().set(o);
  Start(std::move(o));
  client_->Send(ChannelStart(0));
  const Bytes expected = Cat({GetParam().before, kResUpgradeChannel});
  // Compared as hex strings, so a failure shows readable bytes.
  EXPECT_EQ(HexBytes(client_->Receive(expected.size()), 1000), HexBytes(expected, 1000));
  // TwoInOne puts the query in front of the answer in one write, and the simulator waits for the
  // client's kUpgrade before its CRC request.
  if (!GetParam().answers.empty()) client_->Send(GetParam().answers);
  EXPECT_EQ(client_->Receive(12), kDevCrcRequest);
  client_->Send(ImageCrc(0));
  const SimResult r = Finish();
  EXPECT_TRUE(r.ok) << r.message;
}

// A device frame with a code that none of the other frames here use, which several faults put in
// front of the answer.
const Bytes kUnknown{0xFD, 0x5A, 0x10, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC5, 0x8D};

// BadEndMark sends the start answer with its two end bytes swapped, then ten kUnknown frames.
// Split and SlowLine add no bytes: the client must still get the plain answer, only chunked or
// paced differently.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameFault,
    ::testing::Values(
        FrameFaultCase{"Garbage", [](auto& o) { o.garbageBeforeFrame = 1; },
                       {0x00, 0x55, 0xAA, 0xC9, 0x8D, 0xC5, 0xFF}},
        FrameFaultCase{"UnknownCode", [](auto& o) { o.unknownCodeBeforeFrame = 1; }, kUnknown},
        FrameFaultCase{"PurgeErrors", [](auto& o) { o.purgeErrorsBeforeFrame = 1; },
                       Cat({kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown,
                            kUnknown, kUnknown, kUnknown})},
        FrameFaultCase{"BadEndMark", [](auto& o) { o.badEndMarkBeforeFrame = 1; },
                       Cat({{0xFD, 0x5A, 0x10, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8D, 0xC5},
                            kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown,
                            kUnknown, kUnknown})},
        FrameFaultCase{"TwoInOne", [](auto& o) { o.twoInOneFrame = 1; }, kDevUpgradeQuery, kUpgrade},
        FrameFaultCase{"Split", [](auto& o) { o.splitFrame = 1; }, {}},
        FrameFaultCase{"SlowLine", [](auto& o) { o.slowLineGapMs = 2; }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace t42rm::sim
