// The in-memory null-modem pair beyond what every device honours
// (in_memory_device_contract_test.cpp): bytes cross in order both ways, a
// close after an open is a hang-up for the other end, and a purge drops only
// what its own end received.
#include "serial/null_modem.h"

#include <gtest/gtest.h>

#include <vector>

namespace t42rm {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(SerialDevice& d) {
  Bytes got(256);
  const long n = d.Read(got.data(), got.size());
  got.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return got;
}

class NullModemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pair_.client->Open("COM3")); }
  NullModemPair pair_ = MakeNullModemPair("test line");
};

TEST_F(NullModemTest, BytesCrossInOrderBothWays) {
  struct Case {
    SerialDevice* from;
    SerialDevice* to;
  } cases[] = {{pair_.client.get(), pair_.device.get()},
               {pair_.device.get(), pair_.client.get()}};
  for (const Case& c : cases) {
    const Bytes first = {0xFD, 0x00, 0x11, 0x13}, second = {0xFF, 0x0A};
    ASSERT_EQ(c.from->Write(first.data(), first.size(), 100), first.size());
    ASSERT_EQ(c.from->Write(second.data(), second.size(), 100), second.size());
    EXPECT_EQ(c.to->WaitForInput(0), WaitResult::kReady);
    EXPECT_EQ(c.to->BytesWaiting(), 6);
    uint8_t two[2];
    ASSERT_EQ(c.to->Read(two, 2), 2);  // a read takes at most what it is given
    EXPECT_EQ(Bytes(two, two + 2), (Bytes{0xFD, 0x00}));
    EXPECT_EQ(ReadAll(*c.to), (Bytes{0x11, 0x13, 0xFF, 0x0A}));
    EXPECT_EQ(c.from->BytesWaiting(), 0);  // nothing echoed to the writer
    EXPECT_EQ(c.to->WaitForInput(0), WaitResult::kTimeout);
  }
}

TEST_F(NullModemTest, OpenOfAnOpenEndIsBusyAndTheClientEndReopensUnderAnyName) {
  EXPECT_FALSE(pair_.client->Open("COM3"));
  EXPECT_EQ(pair_.client->LastOpenFailure(), OpenFailure::kBusy);
  EXPECT_TRUE(pair_.client->Close());
  EXPECT_TRUE(pair_.client->Open("COM4"));
  uint8_t b = 1;
  EXPECT_EQ(pair_.client->Write(&b, 1, 100), 1u);
}

TEST_F(NullModemTest, ACloseIsAHangUpForTheOtherEndAfterItsInput) {
  // The device end sees no hang-up before a client ever came.
  NullModemPair fresh = MakeNullModemPair("fresh");
  EXPECT_EQ(fresh.device->WaitForInput(20), WaitResult::kTimeout);
  EXPECT_FALSE(fresh.device->IsGone());
  EXPECT_FALSE(pair_.device->IsGone());

  const uint8_t last = 0x42;
  ASSERT_EQ(pair_.client->Write(&last, 1, 100), 1u);
  ASSERT_TRUE(pair_.client->Close());
  // What was sent before the close is still read, then the hang-up shows.
  EXPECT_EQ(pair_.device->WaitForInput(0), WaitResult::kReady);
  EXPECT_EQ(ReadAll(*pair_.device), Bytes{0x42});
  EXPECT_EQ(pair_.device->WaitForInput(-1), WaitResult::kHangUp);
  EXPECT_TRUE(pair_.device->IsGone());
  uint8_t b = 0;
  EXPECT_EQ(pair_.device->Read(&b, 1), -1);
  EXPECT_EQ(pair_.device->Write(&b, 1, 100), 0u);
  EXPECT_FALSE(pair_.device->LastError().message.empty());

  // And the other way: the device hangs up on the client.
  NullModemPair other = MakeNullModemPair("other");
  ASSERT_TRUE(other.client->Open("COM5"));
  ASSERT_TRUE(other.device->Close());
  EXPECT_EQ(other.client->WaitForInput(-1), WaitResult::kHangUp);
  EXPECT_TRUE(other.client->IsGone());
}

TEST_F(NullModemTest, PurgeDropsOnlyWhatThisEndReceived) {
  const uint8_t a = 1, b = 2;
  pair_.client->Write(&a, 1, 100);
  pair_.device->Write(&b, 1, 100);
  ASSERT_TRUE(pair_.device->Purge());
  EXPECT_EQ(pair_.device->BytesWaiting(), 0);
  EXPECT_EQ(ReadAll(*pair_.client), Bytes{2});
}

}  // namespace
}  // namespace t42rm
