// The Win32 device against drivers that misbehave as real ones do: a DCB left
// hostile by another program, requests refused, I/O ended with the codes of an
// unplugged adapter, cancels that end late or never. FakeCommDriver stands in
// front of the echo port (T42RM_ECHO_PORT, mapped by wine_com_port.py).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/win32/win32_serial_device.h"
#include "serial/sock_rs232c1.h"
#include "tests/win32/fake_comm_driver.h"

namespace t42rm {
namespace {

using Clock = std::chrono::steady_clock;

std::string EchoPort() {
  const char* port = std::getenv("T42RM_ECHO_PORT");
  return port ? port : "";
}

long long MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Every field a terminal program or "mode COMn:" can leave that holds bytes
// back, drops them or makes a request fail.
void MakeHostile(DCB& d) {
  d.fDsrSensitivity = 1;
  d.fDtrControl = DTR_CONTROL_HANDSHAKE;
  d.fRtsControl = RTS_CONTROL_HANDSHAKE;
  d.fOutX = 1;
  d.fInX = 1;
  d.XonChar = 0x11;
  d.XoffChar = 0x11;
  d.fParity = 1;
  d.fErrorChar = 1;
  d.ErrorChar = '?';
  d.fNull = 1;
  d.fAbortOnError = 1;
  d.fOutxCtsFlow = 1;
  d.fOutxDsrFlow = 1;
  d.fTXContinueOnXoff = 0;
  d.fBinary = 0;
}

TEST(Win32HostileLine, OpenPortMakesTheLineFullyBinaryWhateverTheDriverKept) {
  ASSERT_FALSE(EchoPort().empty()) << "run through wine_com_port.py --echo";
  FakeCommDriver driver;
  MakeHostile(driver.kept);
  {
    sock_rs232c1 port(std::make_unique<Win32SerialDevice>(driver));
    ASSERT_EQ(port.InitPort(nullptr, 4096, 4096), 1);
    ASSERT_EQ(port.OpenPort(PortSettings{}, EchoPort()), 1) << port.LastOpenError().Describe();
    const DCB& k = driver.kept;
    EXPECT_EQ(k.fDsrSensitivity, 0u);
    EXPECT_EQ(k.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(k.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(k.fOutX, 0u);
    EXPECT_EQ(k.fInX, 0u);
    EXPECT_EQ(k.fOutxCtsFlow, 0u);
    EXPECT_EQ(k.fOutxDsrFlow, 0u);
    EXPECT_EQ(k.fTXContinueOnXoff, 1u);
    EXPECT_EQ(k.XonChar, 0x11);
    EXPECT_EQ(k.XoffChar, 0x13);
    EXPECT_EQ(k.fParity, 0u);
    EXPECT_EQ(k.fErrorChar, 0u);
    EXPECT_EQ(k.fNull, 0u);
    EXPECT_EQ(k.fAbortOnError, 0u);
    EXPECT_EQ(k.fBinary, 1u);
    // DTR is no longer in handshake: the close clears it and succeeds.
    EXPECT_EQ(port.ClosePort(), 1);
  }
}

TEST(Win32HostileLine, ADriverThatKeepsDsrSensitivityIsRefusedNotTrusted) {
  ASSERT_FALSE(EchoPort().empty());
  FakeCommDriver driver;
  driver.kept.fDsrSensitivity = 1;
  driver.ignoreDsrSensitivity = true;
  Win32SerialDevice device(driver);
  ASSERT_TRUE(device.Open(EchoPort())) << device.LastError().Describe();
  EXPECT_FALSE(device.ApplySettings(LineSettings{}));
  EXPECT_NE(device.LastError().message.find("not accepted"), std::string::npos);
}

TEST(Win32HostileLine, DeclinedQueueSizesAndRefusedRtsDoNotStopTheOpen) {
  ASSERT_FALSE(EchoPort().empty());
  for (const DWORD code : {ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER}) {
    FakeCommDriver driver;
    driver.setupCommError = code;
    driver.setRtsError = code;
    sock_rs232c1 port(std::make_unique<Win32SerialDevice>(driver));
    ASSERT_EQ(port.InitPort(nullptr, 4096, 4096), 1);
    EXPECT_EQ(port.OpenPort(PortSettings{}, EchoPort()), 1)
        << code << ": " << port.LastOpenError().Describe();
    EXPECT_EQ(port.ClosePort(), 1) << code;
  }
}

class Win32Unplugged : public ::testing::Test {
 protected:
  void Open(Win32SerialDevice& d) {
    ASSERT_FALSE(EchoPort().empty());
    ASSERT_TRUE(d.Open(EchoPort())) << d.LastError().Describe();
    ASSERT_TRUE(d.ApplySettings(LineSettings{})) << d.LastError().Describe();
    ASSERT_TRUE(d.Purge());
  }
};

// What each unplugged adapter's driver ends I/O with: FTDI 995, Prolific 22,
// others 5, 1167, 31, 2, Bluetooth 1617.
constexpr DWORD kLossCodes[] = {ERROR_OPERATION_ABORTED,    ERROR_BAD_COMMAND,
                                ERROR_ACCESS_DENIED,        ERROR_DEVICE_NOT_CONNECTED,
                                ERROR_GEN_FAILURE,          ERROR_FILE_NOT_FOUND,
                                ERROR_DEVICE_REMOVED};

enum class Where { kWaitEnds, kWaitRefused, kRead, kWrite };

TEST_F(Win32Unplugged, EveryRemovalCodeFromWaitReadOrWriteIsALossWithinTwoSeconds) {
  for (const Where where : {Where::kWaitEnds, Where::kWaitRefused, Where::kRead, Where::kWrite}) {
    for (const bool midBlock : {false, true}) {
      for (const DWORD code : kLossCodes) {
        SCOPED_TRACE(::testing::Message() << "code " << code << " at " << static_cast<int>(where)
                                          << (midBlock ? " mid-block" : " idle"));
        FakeCommDriver driver;
        Win32SerialDevice d(driver);
        Open(d);
        uint8_t buf[64] = {1, 2, 3, 4, 5, 6, 7, 8};
        if (midBlock) {
          // Bytes are flowing when the adapter goes.
          ASSERT_EQ(d.Write(buf, 8, 2000), 8u);
          ASSERT_EQ(d.WaitForInput(3000), WaitResult::kReady);
        }
        const auto t0 = Clock::now();
        switch (where) {
          case Where::kWaitEnds: driver.waitError = code; break;
          case Where::kWaitRefused: driver.waitStartError = code; break;
          case Where::kRead: driver.readError = code; break;
          case Where::kWrite: driver.writeError = code; break;
        }
        if (where == Where::kRead) {
          // More than one byte queued: the device's reads of queued bytes
          // are what fails here, not its one-byte wait read.
          const uint8_t more[4] = {9, 10, 11, 12};
          ASSERT_EQ(d.Write(more, 4, 2000), 4u);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          long got = 0;
          for (int i = 0; i < 3 && got >= 0; ++i) got = d.Read(buf, sizeof buf);
          EXPECT_EQ(got, -1);
        }
        if (where == Where::kWrite) {
          EXPECT_EQ(d.Write(buf, 8, 2000), 0u);
        }
        WaitResult r = WaitResult::kReady;
        // Input already queued may come first; the loss follows.
        while (r == WaitResult::kReady && MsSince(t0) < 2000) {
          r = d.WaitForInput(2000);
          if (r == WaitResult::kReady && d.Read(buf, sizeof buf) < 0) break;
        }
        EXPECT_TRUE(r == WaitResult::kHangUp || d.LostCode() != 0) << static_cast<int>(r);
        EXPECT_LT(MsSince(t0), 2000);
        EXPECT_EQ(d.LostCode(), code);
        EXPECT_TRUE(d.IsGone());
        EXPECT_EQ(d.LastError().code, static_cast<int>(code));
        EXPECT_TRUE(d.Close());
      }
    }
  }
}

TEST_F(Win32Unplugged, ItsOwnCancelsAndPurgesAreNotALoss) {
  FakeCommDriver driver;
  Win32SerialDevice d(driver);
  Open(d);
  for (int i = 0; i < 3; ++i) {
    std::thread reader([&] { EXPECT_EQ(d.WaitForInput(-1), WaitResult::kCancelled); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(d.Purge());
    d.CancelWait();
    reader.join();
  }
  EXPECT_EQ(d.WaitForInput(300), WaitResult::kTimeout);
  EXPECT_EQ(d.LostCode(), 0u);
  EXPECT_FALSE(d.IsGone());
  const uint8_t byte = 0x42;
  ASSERT_EQ(d.Write(&byte, 1, 2000), 1u);
  EXPECT_EQ(d.WaitForInput(3000), WaitResult::kReady);
}

TEST_F(Win32Unplugged, WaitsThatKeepEndingEarlyProbeThePort) {
  {
    // The port still answers: only a timeout, no loss.
    FakeCommDriver driver;
    Win32SerialDevice d(driver);
    Open(d);
    driver.waitsEndEarly = true;
    EXPECT_EQ(d.WaitForInput(500), WaitResult::kTimeout);
    EXPECT_EQ(d.LostCode(), 0u);
  }
  {
    // It does not: a loss with the probe's code, well before the wait's end.
    FakeCommDriver driver;
    Win32SerialDevice d(driver);
    Open(d);
    driver.waitsEndEarly = true;
    driver.probeError = ERROR_BAD_COMMAND;
    const auto t0 = Clock::now();
    EXPECT_EQ(d.WaitForInput(5000), WaitResult::kHangUp);
    EXPECT_LT(MsSince(t0), 2000);
    EXPECT_EQ(d.LostCode(), static_cast<DWORD>(ERROR_BAD_COMMAND));
  }
}

TEST_F(Win32Unplugged, ThreadedCloseIsBoundedWhenACancelEndsLateOrNever) {
  for (const auto cancel : {FakeCommDriver::Cancel::kLate, FakeCommDriver::Cancel::kNever}) {
    SCOPED_TRACE(cancel == FakeCommDriver::Cancel::kLate ? "late" : "never");
    FakeCommDriver driver;
    driver.holdWaits = true;
    driver.cancel = cancel;
    auto d = std::make_unique<Win32SerialDevice>(driver);
    Open(*d);
    std::thread reader([&] { EXPECT_EQ(d->WaitForInput(-1), WaitResult::kCancelled); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = Clock::now();
    EXPECT_TRUE(d->Close());
    reader.join();
    EXPECT_LT(MsSince(t0), 2000);
    EXPECT_GE(driver.cancels.load(), 1);
    d.reset();  // a request left to the driver keeps its slot after this
    // The port was released: it opens again.
    Win32SerialDevice again;
    EXPECT_TRUE(again.Open(EchoPort())) << again.LastError().Describe();
  }
}

}  // namespace
}  // namespace t42rm
