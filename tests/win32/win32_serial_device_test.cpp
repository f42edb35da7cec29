// The Win32 device on a COM port that wine_com_port.py maps to a pseudo-
// terminal whose other end echoes every byte (T42RM_ECHO_PORT names it): the
// serial device contract, then what only this device shows (the line it opens
// with, refused settings, an idle wait's CPU), and on names that are missing
// or not serial ports.
#include "platform/win32/win32_serial_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/cpu_time.h"
#include "platform/serial_ports.h"
#include "tests/win32/fake_comm_driver.h"
#include "tests/support/serial_device_contract.h"

namespace t42rm {
namespace {

using namespace ::t42rm::testing;  // the contract suite and its byte helpers

std::string EchoPort() {
  const char* port = std::getenv("T42RM_ECHO_PORT");
  return port ? port : "";
}

// The device on the echo port. The far end sends back what it reads, so the
// rig sends by writing and receives by reading the device itself.
class EchoPortRig {
 public:
  static constexpr int kClosedCode = ERROR_INVALID_HANDLE;

  EchoPortRig() {
    windowsSharing_.portHeld = [this] { return device_.IsOpen(); };
  }

  ::testing::AssertionResult Start() {
    if (EchoPort().empty())
      return ::testing::AssertionFailure() << "run through wine_com_port.py --echo (T42RM_ECHO_PORT)";
    if (!device_.Open(EchoPort()) || !device_.ApplySettings(LineSettings{}) || !device_.Purge())
      return ::testing::AssertionFailure() << device_.LastError().Describe();
    // Echoes of an earlier test may still be on their way: wait for quiet.
    uint8_t sink[256];
    while (device_.WaitForInput(200) == WaitResult::kReady) device_.Read(sink, sizeof sink);
    return ::testing::AssertionSuccess();
  }
  Win32SerialDevice& Device() { return device_; }
  std::string Port() const { return EchoPort(); }
  void FarEndSends(const testing::Bytes& bytes) {
    ASSERT_EQ(device_.Write(bytes.data(), bytes.size(), 2000), bytes.size());
  }
  testing::Bytes FarEndReceives(size_t n) { return testing::ReadUpTo(device_, n, 3000); }
  std::unique_ptr<SerialDevice> FreshDevice() { return std::make_unique<Win32SerialDevice>(); }
  // Wine lets a second handle open a COM port that Windows would refuse: the
  // second device goes through a driver stand-in that refuses as Windows does
  // while the rig's device holds the port.
  std::unique_ptr<SerialDevice> OtherDeviceForPort() {
    return std::make_unique<Win32SerialDevice>(windowsSharing_);
  }

 private:
  Win32SerialDevice device_;
  FakeCommDriver windowsSharing_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Win32EchoPort, SerialDeviceContract, EchoPortRig);

}  // namespace
namespace testing {
// The echo port's far end cannot hang up; the Win32 device's hang-ups are the
// driver stand-in's loss codes (win32_driver_faults_test.cpp).
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SerialDeviceHangUpContract);
}  // namespace testing
namespace {

class EchoPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.Start()); }
  EchoPortRig rig_;
  Win32SerialDevice& device_ = rig_.Device();
};

TEST_F(EchoPortTest, OpensAsAFullyBinaryLineWhateverTheLineStartedWith) {
  LineSettings s;
  ASSERT_TRUE(device_.GetSettings(s));
  EXPECT_EQ(s.baudRate, 115200u);
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.parity, 0);
  EXPECT_EQ(s.stopBits, 0);
  EXPECT_FALSE(s.xonXoff);  // a fresh pseudo-terminal starts with fOutX set
  EXPECT_FALSE(s.ctsOutFlow);
  EXPECT_TRUE(s.raw);
  // No modem lines on a pseudo-terminal: the requests succeed doing nothing.
  EXPECT_TRUE(device_.SetRts(true));
  EXPECT_TRUE(device_.SetDtr(false));
}

TEST_F(EchoPortTest, RefusedLineSettingsFailAndLeaveTheLineAsItWas) {
  LineSettings sevenE1;
  sevenE1.dataBits = 7;
  sevenE1.parity = 2;
  // A pseudo-terminal under Wine keeps 8N1 whatever is asked.
  EXPECT_FALSE(device_.ApplySettings(sevenE1));
  EXPECT_EQ(device_.LastError().domain, OsErrorDomain::kWindows);
  LineSettings s;
  ASSERT_TRUE(device_.GetSettings(s));
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.parity, 0);

  struct Bad {
    uint32_t baud;
    uint8_t bits, parity, stop;
  };
  for (const Bad& b : {Bad{0, 8, 0, 0}, Bad{115200, 4, 0, 0}, Bad{115200, 9, 0, 0},
                       Bad{115200, 8, 5, 0}, Bad{115200, 8, 0, 3}}) {
    LineSettings bad;
    bad.baudRate = b.baud;
    bad.dataBits = b.bits;
    bad.parity = b.parity;
    bad.stopBits = b.stop;
    EXPECT_FALSE(device_.ApplySettings(bad)) << b.baud << " " << int(b.bits) << int(b.parity)
                                             << int(b.stop);
  }
}

TEST_F(EchoPortTest, ThreadedIdleWaitDoesNotSpin) {
  // A reader blocked with nothing arriving: a spinning wait would burn most
  // of a core over this second.
  const double cpu0 = ProcessCpuSeconds();
  std::atomic<WaitResult> result{WaitResult::kError};
  std::thread reader([&] { result = device_.WaitForInput(1000); });
  reader.join();
  const double cpu = ProcessCpuSeconds() - cpu0;
  EXPECT_EQ(result.load(), WaitResult::kTimeout);
  RecordProperty("idle_wait_cpu_ms", static_cast<int>(cpu * 1000));
  std::printf("CPU used by one second of idle waiting: %.1f ms\n", cpu * 1000);
  EXPECT_LT(cpu, 0.2);
}

TEST(Win32SerialDeviceTest, OpenFailuresSayWhyWithTheSystemsText) {
  Win32SerialDevice d;
  EXPECT_FALSE(d.Open("COM199"));
  EXPECT_EQ(d.LastOpenFailure(), OpenFailure::kMissing);
  EXPECT_EQ(d.LastError().domain, OsErrorDomain::kWindows);
  EXPECT_NE(d.LastError().code, 0);
  EXPECT_FALSE(d.LastError().message.empty());
  EXPECT_NE(d.LastError().Describe().find("COM199"), std::string::npos);

  // A file opens but has no DCB.
  const std::string file = "t42rm-not-a-port.bin";
  std::ofstream(file) << "x";
  EXPECT_FALSE(d.Open(file));
  EXPECT_EQ(d.LastOpenFailure(), OpenFailure::kNotSerial);
  EXPECT_FALSE(d.IsOpen());
  std::remove(file.c_str());  // released: the file can go

  uint8_t b = 0;
  EXPECT_EQ(d.Write(&b, 1, 100), 0u);
  EXPECT_EQ(d.Read(&b, 1), -1);
  EXPECT_EQ(d.BytesWaiting(), -1);
  EXPECT_TRUE(d.Close());
}

TEST(Win32SerialPortsTest, ListsPortsMappedInWinesOwnKey) {
  // A dosdevices link alone is not enumerated anywhere; Wine users map ports
  // by name in HKLM\Software\Wine\Ports (the test's own Wine prefix).
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wine\\Ports", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char target[] = "/dev/null";
  RegSetValueExA(key, "COM42", 0, REG_SZ, reinterpret_cast<const BYTE*>(target), sizeof target);
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  RegDeleteValueA(key, "COM42");
  RegCloseKey(key);

  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.path);
  EXPECT_NE(std::find(names.begin(), names.end(), "COM42"), names.end());
  // By number: COM9 would come before COM42 and COM42 before COM100.
  for (size_t i = 1; i < ports.size(); ++i)
    EXPECT_LT(std::stoul(names[i - 1].substr(3)), std::stoul(names[i].substr(3)));
}

TEST(Win32SerialPortsTest, ListsPortsOfOtherNamesThatDriversAnnounce) {
  // A virtual pair's driver announces CNCA0 in the drivers' own list; it is
  // listed after the COM ports and opened through the device namespace.
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t pair[] = L"CNCA0";
  const wchar_t com[] = L"COM43";
  const wchar_t odd[] = L"not a port";
  RegSetValueExW(key, L"\\Device\\VSerial0", 0, REG_SZ, reinterpret_cast<const BYTE*>(pair), sizeof pair);
  RegSetValueExW(key, L"\\Device\\Serial43", 0, REG_SZ, reinterpret_cast<const BYTE*>(com), sizeof com);
  RegSetValueExW(key, L"\\Device\\Odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(odd), sizeof odd);
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  for (const wchar_t* v : {L"\\Device\\VSerial0", L"\\Device\\Serial43", L"\\Device\\Odd"})
    RegDeleteValueW(key, v);
  RegCloseKey(key);

  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.path);
  const auto pairAt = std::find(names.begin(), names.end(), "CNCA0");
  const auto comAt = std::find(names.begin(), names.end(), "COM43");
  ASSERT_NE(pairAt, names.end());
  ASSERT_NE(comAt, names.end());
  EXPECT_LT(comAt, pairAt);
  EXPECT_EQ(std::find(names.begin(), names.end(), "not a port"), names.end());
}

}  // namespace
}  // namespace t42rm
