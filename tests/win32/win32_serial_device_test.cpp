// The Win32 device on a COM port that wine_com_port.py maps to a pseudo-
// terminal whose other end echoes every byte (T42RM_ECHO_PORT names it), and
// on names that are missing or not serial ports.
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

namespace t42rm {
namespace {

std::string EchoPort() {
  const char* port = std::getenv("T42RM_ECHO_PORT");
  return port ? port : "";
}

// Collects count bytes, waiting for each batch as the receive pump does.
std::vector<uint8_t> ReadExactly(SerialDevice& d, size_t count) {
  std::vector<uint8_t> got;
  while (got.size() < count) {
    if (d.WaitForInput(3000) != WaitResult::kReady) break;
    const long waiting = d.BytesWaiting();
    if (waiting <= 0) continue;
    std::vector<uint8_t> buf(static_cast<size_t>(waiting));
    const long n = d.Read(buf.data(), buf.size());
    if (n < 0) break;
    got.insert(got.end(), buf.begin(), buf.begin() + n);
  }
  return got;
}

class EchoPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(EchoPort().empty()) << "run through wine_com_port.py --echo (T42RM_ECHO_PORT)";
    ASSERT_TRUE(device_.Open(EchoPort())) << device_.LastError().Describe();
    ASSERT_TRUE(device_.ApplySettings(LineSettings{})) << device_.LastError().Describe();
    ASSERT_TRUE(device_.Purge());
    // Echoes of an earlier test may still be on their way: wait for quiet.
    uint8_t sink[256];
    while (device_.WaitForInput(200) == WaitResult::kReady) device_.Read(sink, sizeof sink);
  }
  Win32SerialDevice device_;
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

TEST_F(EchoPortTest, EveryByteValueComesBackUnchanged) {
  // XON/XOFF, CR, LF, NUL and 0xFF included: any translation shows here.
  std::vector<uint8_t> sent(1024);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 256);
  ASSERT_EQ(device_.Write(sent.data(), sent.size(), 2000), sent.size());
  EXPECT_EQ(ReadExactly(device_, sent.size()), sent);
}

TEST_F(EchoPortTest, WrittenBytesAreCopiedSoTheCallerMayReuseItsBuffer) {
  // Eight writes back to back from one buffer, overwritten after each call.
  std::vector<uint8_t> expected;
  std::vector<uint8_t> buf(512);
  for (int chunk = 0; chunk < 8; ++chunk) {
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(chunk * 31 + i);
    expected.insert(expected.end(), buf.begin(), buf.end());
    ASSERT_EQ(device_.Write(buf.data(), buf.size(), 2000), buf.size());
    std::fill(buf.begin(), buf.end(), 0xEE);
  }
  EXPECT_EQ(ReadExactly(device_, expected.size()), expected);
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

TEST_F(EchoPortTest, WaitEndsOnTimeoutWithNothingSentAndKeepsLaterInput) {
  EXPECT_EQ(device_.WaitForInput(100), WaitResult::kTimeout);
  EXPECT_EQ(device_.BytesWaiting(), 0);
  const uint8_t bytes[] = {0xFD, 0x01, 0x02};
  ASSERT_EQ(device_.Write(bytes, 3, 2000), 3u);
  // The wait read left pending by the timeout takes the first byte; it must
  // come out first.
  EXPECT_EQ(ReadExactly(device_, 3), std::vector<uint8_t>(bytes, bytes + 3));
}

TEST_F(EchoPortTest, PurgeDiscardsInputAlreadyReceived) {
  const uint8_t bytes[] = {1, 2, 3, 4};
  ASSERT_EQ(device_.Write(bytes, 4, 2000), 4u);
  ASSERT_EQ(device_.WaitForInput(3000), WaitResult::kReady);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(device_.Purge());
  EXPECT_EQ(device_.BytesWaiting(), 0);
  uint8_t sink[8];
  EXPECT_EQ(device_.Read(sink, sizeof sink), 0);
}

TEST_F(EchoPortTest, ThreadedCancelWakesAWaitAndLosesNoInput) {
  std::atomic<WaitResult> result{WaitResult::kError};
  std::thread reader([&] { result = device_.WaitForInput(-1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  device_.CancelWait();
  reader.join();
  EXPECT_EQ(result.load(), WaitResult::kCancelled);
  // The read the wait had pending is still the device's; a byte sent now
  // arrives whole through the next wait.
  const uint8_t byte = 0x5A;
  ASSERT_EQ(device_.Write(&byte, 1, 2000), 1u);
  EXPECT_EQ(ReadExactly(device_, 1), std::vector<uint8_t>{0x5A});
}

TEST_F(EchoPortTest, ThreadedCloseEndsAWaitInProgress) {
  std::atomic<WaitResult> result{WaitResult::kError};
  std::thread reader([&] { result = device_.WaitForInput(-1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(device_.Close());
  reader.join();
  EXPECT_EQ(result.load(), WaitResult::kCancelled);
  EXPECT_EQ(device_.WaitForInput(0), WaitResult::kError);
  EXPECT_FALSE(device_.IsOpen());
  // Released: the port opens again.
  EXPECT_TRUE(device_.Open(EchoPort())) << device_.LastError().Describe();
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

TEST(Win32SerialDeviceTest, SecondOpenOfTheSameObjectFails) {
  if (EchoPort().empty()) GTEST_FAIL() << "T42RM_ECHO_PORT not set";
  Win32SerialDevice d;
  ASSERT_TRUE(d.Open(EchoPort())) << d.LastError().Describe();
  EXPECT_FALSE(d.Open(EchoPort()));
  EXPECT_TRUE(d.IsOpen());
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
