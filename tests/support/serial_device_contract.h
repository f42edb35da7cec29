// What every SerialDevice must honour, written once and run against each
// implementation: the POSIX device on a pseudo-terminal, the Win32 device on a
// COM port under Wine, the in-memory null-modem end and the fake of the unit
// tests. A test program includes this header once and instantiates the suites
// with its rigs:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Pty, SerialDeviceContract, PtyRig);
//   INSTANTIATE_TYPED_TEST_SUITE_P(Pty, SerialDeviceHangUpContract, PtyRig);
//
// A rig puts one device on a line whose far end the test drives:
//   ::testing::AssertionResult Start();  the device open on the line, binary,
//                                        nothing queued either way
//   SerialDevice& Device();              the device under test
//   std::string Port();                  the name it was opened with
//   void FarEndSends(const Bytes&);      bytes the device is to receive
//   Bytes FarEndReceives(size_t n);      the first n bytes the device sent
//                                        (fewer if they do not come)
//   std::unique_ptr<SerialDevice> FreshDevice();  one of the same kind, never opened
//   std::unique_ptr<SerialDevice> OtherDeviceForPort();  a second device that
//                                        would open Port(); nullptr where the
//                                        port is the device object itself
//   static constexpr int kClosedCode;    LastError().code for a closed device
// and, for the hang-up suite, where the far end can go away:
//   void FarEndHangsUp();
//   static constexpr int kHangUpCode;    LastError().code of a read after it
//
// A rig whose far end echoes (the Win32 device under Wine) sends by writing
// and receives by reading the device itself; each case below therefore checks
// one direction at a time.
//
// Cases whose names contain "Threaded" use real threads: the test command runs
// them again under ThreadSanitizer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_device.h"
#include "tests/support/serial_bytes.h"
#include "tests/support/wait_until.h"

namespace t42rm::testing {

using Bytes = std::vector<uint8_t>;

template <typename Rig>
class SerialDeviceContract : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.Start()); }
  SerialDevice& Device() { return rig_.Device(); }

  // Input sent by the far end may arrive in pieces: a wait reports the first.
  [[nodiscard]] bool WaitForQueued(size_t n) {
    return WaitUntil([&] { return Device().BytesWaiting() >= static_cast<long>(n); }, 5);
  }
  // A blocked WaitForInput on another thread, with time to get into the wait
  // (where it is most likely by then; the result must be the same either way).
  std::future<WaitResult> WaitOnAnotherThread(int timeoutMs = -1) {
    auto waiter =
        std::async(std::launch::async, [this, timeoutMs] { return Device().WaitForInput(timeoutMs); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return waiter;
  }

  Rig rig_;
};

TYPED_TEST_SUITE_P(SerialDeviceContract);

TYPED_TEST_P(SerialDeviceContract, EveryByteValueReachesTheFarEndInOrder) {
  // XON/XOFF, CR, LF, NUL and 0xFF included: any translation shows here.
  const Bytes first = Pattern(1024), second = {0x11, 0x13, 0x0D, 0x0A, 0x00, 0xFF};
  ASSERT_EQ(this->Device().Write(first.data(), first.size(), 2000), first.size());
  ASSERT_EQ(this->Device().Write(second.data(), second.size(), 2000), second.size());
  Bytes want = first;
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(this->rig_.FarEndReceives(want.size()), want);
}

TYPED_TEST_P(SerialDeviceContract, WrittenBytesAreCopiedSoTheCallerMayReuseItsBuffer) {
  // Eight writes back to back from one buffer, overwritten after each call.
  Bytes expected, buf(512);
  for (int chunk = 0; chunk < 8; ++chunk) {
    buf = Pattern(buf.size(), static_cast<uint8_t>(chunk * 17));
    expected.insert(expected.end(), buf.begin(), buf.end());
    ASSERT_EQ(this->Device().Write(buf.data(), buf.size(), 2000), buf.size());
    std::fill(buf.begin(), buf.end(), 0xEE);
  }
  EXPECT_EQ(this->rig_.FarEndReceives(expected.size()), expected);
}

TYPED_TEST_P(SerialDeviceContract, ReadsWhatTheFarEndSentAndNeverMoreThanAsked) {
  const Bytes sent = Pattern(300);
  this->rig_.FarEndSends(sent);
  ASSERT_EQ(this->Device().WaitForInput(2000), WaitResult::kReady);
  ASSERT_TRUE(this->WaitForQueued(10)) << this->Device().BytesWaiting();

  uint8_t first[10];
  ASSERT_EQ(this->Device().Read(first, sizeof first), 10);
  Bytes got(first, first + 10);
  const Bytes rest = ReadUpTo(this->Device(), sent.size() - got.size());
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, sent);

  uint8_t buf[8];
  EXPECT_EQ(this->Device().Read(buf, sizeof buf), 0);  // empty, not an error
  EXPECT_EQ(this->Device().BytesWaiting(), 0);
  EXPECT_EQ(this->Device().WaitForInput(20), WaitResult::kTimeout);
}

TYPED_TEST_P(SerialDeviceContract, WaitTimesOutWithoutInputAndKeepsLaterInput) {
  EXPECT_EQ(this->Device().WaitForInput(0), WaitResult::kTimeout);
  EXPECT_EQ(this->Device().WaitForInput(100), WaitResult::kTimeout);
  EXPECT_EQ(this->Device().BytesWaiting(), 0);
  // What a timed-out wait may have left pending takes the first byte; it
  // must still come out first.
  const Bytes sent = {0xFD, 0x01, 0x02};
  this->rig_.FarEndSends(sent);
  EXPECT_EQ(ReadUpTo(this->Device(), sent.size()), sent);
}

TYPED_TEST_P(SerialDeviceContract, PurgesDropInputAlreadyReceived) {
  struct Case {
    const char* name;
    bool (SerialDevice::*purge)();
  } cases[] = {{"Purge", &SerialDevice::Purge}, {"PurgeInput", &SerialDevice::PurgeInput}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes sent = Pattern(64);
    this->rig_.FarEndSends(sent);
    ASSERT_EQ(this->Device().WaitForInput(3000), WaitResult::kReady);
    ASSERT_TRUE(this->WaitForQueued(sent.size())) << this->Device().BytesWaiting();
    ASSERT_TRUE((this->Device().*c.purge)()) << this->Device().LastError().Describe();
    EXPECT_EQ(this->Device().BytesWaiting(), 0);
    uint8_t sink[8];
    EXPECT_EQ(this->Device().Read(sink, sizeof sink), 0);
    EXPECT_EQ(this->Device().WaitForInput(20), WaitResult::kTimeout);
  }
}

TYPED_TEST_P(SerialDeviceContract, ModemLineRequestsSucceedWithOrWithoutModemLines) {
  EXPECT_TRUE(this->Device().SetRts(true)) << this->Device().LastError().Describe();
  EXPECT_TRUE(this->Device().SetDtr(true)) << this->Device().LastError().Describe();
  EXPECT_TRUE(this->Device().SetRts(false));
  EXPECT_TRUE(this->Device().SetDtr(false));
}

TYPED_TEST_P(SerialDeviceContract, CancelBeforeWaitIsDeliveredOnceAheadOfInput) {
  this->Device().CancelWait();
  this->Device().CancelWait();
  this->Device().CancelWait();
  // Input waiting does not hide the stop request, and survives it.
  const Bytes sent = {0x5A};
  this->rig_.FarEndSends(sent);
  ASSERT_TRUE(this->WaitForQueued(1));
  EXPECT_EQ(this->Device().WaitForInput(5000), WaitResult::kCancelled);
  EXPECT_EQ(this->Device().WaitForInput(2000), WaitResult::kReady);
  EXPECT_EQ(ReadUpTo(this->Device(), 1), sent);
  EXPECT_EQ(this->Device().WaitForInput(20), WaitResult::kTimeout);
}

TYPED_TEST_P(SerialDeviceContract, ClosedDeviceRefusesWorkAndCloseTwiceIsSafe) {
  SerialDevice& d = this->Device();
  ASSERT_TRUE(d.Close()) << d.LastError().Describe();
  EXPECT_FALSE(d.IsOpen());
  EXPECT_TRUE(d.Close());  // nothing left to close
  EXPECT_FALSE(d.IsOpen());

  // Close counts as a stop request for a reader that was not waiting yet.
  EXPECT_EQ(d.WaitForInput(5000), WaitResult::kCancelled);
  EXPECT_EQ(d.WaitForInput(5000), WaitResult::kError);
  EXPECT_EQ(d.LastError().code, TypeParam::kClosedCode) << d.LastError().Describe();

  const uint8_t b = 1;
  uint8_t buf[4];
  LineSettings s;
  EXPECT_EQ(d.Write(&b, 1, 100), 0u);
  EXPECT_EQ(d.Read(buf, sizeof buf), -1);
  EXPECT_EQ(d.BytesWaiting(), -1);
  EXPECT_FALSE(d.GetSettings(s));
  EXPECT_EQ(d.LastError().code, TypeParam::kClosedCode) << d.LastError().Describe();
  EXPECT_FALSE(d.ApplySettings(LineSettings{}));
  EXPECT_FALSE(d.Purge());
  EXPECT_FALSE(d.PurgeInput());
  EXPECT_FALSE(d.DrainOutput(100));
  EXPECT_FALSE(d.SetRts(true));
  EXPECT_FALSE(d.SetDtr(true));
  EXPECT_FALSE(d.IsGone());  // not open, so not an open device that went away
  EXPECT_FALSE(d.LastError().ok());
}

TYPED_TEST_P(SerialDeviceContract, NeverOpenedDeviceRefusesWork) {
  const std::unique_ptr<SerialDevice> d = this->rig_.FreshDevice();
  const uint8_t b = 1;
  uint8_t buf[4];
  LineSettings s;
  EXPECT_FALSE(d->IsOpen());
  EXPECT_EQ(d->Write(&b, 1, 100), 0u);
  EXPECT_EQ(d->Read(buf, sizeof buf), -1);
  EXPECT_EQ(d->BytesWaiting(), -1);
  EXPECT_FALSE(d->GetSettings(s));
  EXPECT_FALSE(d->Purge());
  EXPECT_EQ(d->WaitForInput(0), WaitResult::kError);
  EXPECT_FALSE(d->LastError().ok());
  EXPECT_TRUE(d->Close());
}

TYPED_TEST_P(SerialDeviceContract, ReopensCleanAfterClose) {
  SerialDevice& d = this->Device();
  ASSERT_TRUE(d.Close());
  LineSettings s;
  EXPECT_FALSE(d.GetSettings(s));  // leaves an error behind for Open to clear
  // A stop request of the closed session does not reach the next one.
  d.CancelWait();
  ASSERT_TRUE(d.Open(this->rig_.Port())) << d.LastError().Describe();
  EXPECT_TRUE(d.IsOpen());
  EXPECT_EQ(d.LastOpenFailure(), OpenFailure::kNone);
  EXPECT_TRUE(d.LastError().ok()) << d.LastError().Describe();
  ASSERT_TRUE(d.ApplySettings(LineSettings{})) << d.LastError().Describe();
  EXPECT_EQ(d.WaitForInput(20), WaitResult::kTimeout);

  const Bytes sent = Pattern(16, 3);
  this->rig_.FarEndSends(sent);
  EXPECT_EQ(ReadUpTo(d, sent.size()), sent);
}

TYPED_TEST_P(SerialDeviceContract, SecondOpenOfAnOpenPortFails) {
  SerialDevice& d = this->Device();
  // Open on the device that already holds the port is refused and keeps it open.
  EXPECT_FALSE(d.Open(this->rig_.Port()));
  EXPECT_TRUE(d.IsOpen());
  EXPECT_FALSE(d.LastError().ok());

  const std::unique_ptr<SerialDevice> other = this->rig_.OtherDeviceForPort();
  if (!other) return;  // the port is this device object: nothing else can open it
  EXPECT_FALSE(other->Open(this->rig_.Port()));
  EXPECT_EQ(other->LastOpenFailure(), OpenFailure::kBusy);
  EXPECT_FALSE(other->IsOpen());
  EXPECT_NE(other->LastError().Describe().find(this->rig_.Port()), std::string::npos)
      << other->LastError().Describe();
  EXPECT_TRUE(d.IsOpen());  // the failed open took nothing from the holder

  ASSERT_TRUE(d.Close());
  EXPECT_TRUE(other->Open(this->rig_.Port())) << other->LastError().Describe();
  EXPECT_TRUE(other->IsOpen());
  EXPECT_FALSE(d.IsOpen());
  EXPECT_TRUE(other->Close());
}

TYPED_TEST_P(SerialDeviceContract, ThreadedInputWakesAWaitInProgress) {
  auto waiter = this->WaitOnAnotherThread(5000);
  this->rig_.FarEndSends(Bytes{7});
  EXPECT_EQ(waiter.get(), WaitResult::kReady);
  EXPECT_EQ(ReadUpTo(this->Device(), 1), Bytes{7});
}

TYPED_TEST_P(SerialDeviceContract, ThreadedCancelWakesAWaitInProgressAndLosesNoInput) {
  auto waiter = this->WaitOnAnotherThread();
  this->Device().CancelWait();
  EXPECT_EQ(waiter.get(), WaitResult::kCancelled);
  EXPECT_EQ(this->Device().WaitForInput(20), WaitResult::kTimeout);  // consumed, not sticky
  // Whatever the wait had pending is still the device's: a byte sent now
  // arrives whole through the next wait.
  this->rig_.FarEndSends(Bytes{0x5A});
  EXPECT_EQ(ReadUpTo(this->Device(), 1), Bytes{0x5A});
}

TYPED_TEST_P(SerialDeviceContract, ThreadedCloseWakesAWaitInProgressAndReleasesThePort) {
  auto waiter = this->WaitOnAnotherThread();
  EXPECT_TRUE(this->Device().Close());
  EXPECT_EQ(waiter.get(), WaitResult::kCancelled);
  EXPECT_EQ(this->Device().WaitForInput(0), WaitResult::kError);
  EXPECT_FALSE(this->Device().IsOpen());
  if (const std::unique_ptr<SerialDevice> other = this->rig_.OtherDeviceForPort()) {
    EXPECT_TRUE(other->Open(this->rig_.Port())) << other->LastError().Describe();
  } else {
    EXPECT_TRUE(this->Device().Open(this->rig_.Port())) << this->Device().LastError().Describe();
  }
}

REGISTER_TYPED_TEST_SUITE_P(SerialDeviceContract, EveryByteValueReachesTheFarEndInOrder,
                            WrittenBytesAreCopiedSoTheCallerMayReuseItsBuffer,
                            ReadsWhatTheFarEndSentAndNeverMoreThanAsked,
                            WaitTimesOutWithoutInputAndKeepsLaterInput,
                            PurgesDropInputAlreadyReceived,
                            ModemLineRequestsSucceedWithOrWithoutModemLines,
                            CancelBeforeWaitIsDeliveredOnceAheadOfInput,
                            ClosedDeviceRefusesWorkAndCloseTwiceIsSafe, NeverOpenedDeviceRefusesWork,
                            ReopensCleanAfterClose, SecondOpenOfAnOpenPortFails,
                            ThreadedInputWakesAWaitInProgress,
                            ThreadedCancelWakesAWaitInProgressAndLosesNoInput,
                            ThreadedCloseWakesAWaitInProgressAndReleasesThePort);

// The far end going away (the cable pulled, the other program gone).
template <typename Rig>
class SerialDeviceHangUpContract : public SerialDeviceContract<Rig> {};

TYPED_TEST_SUITE_P(SerialDeviceHangUpContract);

TYPED_TEST_P(SerialDeviceHangUpContract, FarEndGoneIsAHangUpAndIoFailsPromptly) {
  SerialDevice& d = this->Device();
  this->rig_.FarEndHangsUp();
  EXPECT_EQ(d.WaitForInput(2000), WaitResult::kHangUp);
  EXPECT_FALSE(d.LastError().ok());
  EXPECT_TRUE(d.IsGone());
  uint8_t buf[4];
  EXPECT_EQ(d.Read(buf, sizeof buf), -1);
  EXPECT_EQ(d.LastError().code, TypeParam::kHangUpCode) << d.LastError().Describe();
  // A write into the hung-up line fails and returns (no SIGPIPE, no wait).
  const Bytes sent = Pattern(32);
  EXPECT_LT(d.Write(sent.data(), sent.size(), 5000), sent.size());
  EXPECT_FALSE(d.LastError().ok());
  // Still the user's to close.
  EXPECT_TRUE(d.IsOpen());
  EXPECT_TRUE(d.Close());
  EXPECT_FALSE(d.IsOpen());
}

REGISTER_TYPED_TEST_SUITE_P(SerialDeviceHangUpContract, FarEndGoneIsAHangUpAndIoFailsPromptly);

}  // namespace t42rm::testing
