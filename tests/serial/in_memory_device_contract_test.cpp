// The in-memory devices against the serial device contract: the client end
// of the null-modem pair (its device end is the far end) and the fake of the
// unit tests (the test's side of its shared state is the far end).
#include <memory>
#include <string>

#include "serial/null_modem.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/serial_device_contract.h"

namespace t42rm::testing {
namespace {

// The numbers a descriptor would report, as both in-memory devices use them.
constexpr int kEbadf = 9;
constexpr int kEio = 5;

class NullModemRig {
 public:
  static constexpr int kClosedCode = kEbadf;
  static constexpr int kHangUpCode = kEio;

  ::testing::AssertionResult Start() {
    if (!pair_.client->Open(Port()))
      return ::testing::AssertionFailure() << pair_.client->LastError().Describe();
    return ::testing::AssertionSuccess();
  }
  SerialDevice& Device() { return *pair_.client; }
  std::string Port() const { return "COM3"; }
  void FarEndSends(const Bytes& bytes) {
    ASSERT_EQ(pair_.device->Write(bytes.data(), bytes.size(), 100), bytes.size());
  }
  Bytes FarEndReceives(size_t n) { return ReadUpTo(*pair_.device, n); }
  std::unique_ptr<SerialDevice> FreshDevice() {
    return std::move(MakeNullModemPair("fresh line").client);
  }
  // An end is its own port: there is no second object that could open it.
  std::unique_ptr<SerialDevice> OtherDeviceForPort() { return nullptr; }
  void FarEndHangsUp() { ASSERT_TRUE(pair_.device->Close()); }

 private:
  NullModemPair pair_ = MakeNullModemPair("test line");
};

class FakeRig {
 public:
  static constexpr int kClosedCode = kEbadf;
  static constexpr int kHangUpCode = kEio;

  ::testing::AssertionResult Start() {
    if (!device_.Open(Port())) return ::testing::AssertionFailure() << device_.LastError().Describe();
    return ::testing::AssertionSuccess();
  }
  SerialDevice& Device() { return device_; }
  std::string Port() const { return "/dev/ttyFAKE0"; }
  void FarEndSends(const Bytes& bytes) { port_->Push(bytes); }
  // Writes reach the test's side at once.
  Bytes FarEndReceives(size_t n) {
    Bytes all = port_->AllWritten();
    if (all.size() > n) all.resize(n);
    return all;
  }
  std::unique_ptr<SerialDevice> FreshDevice() { return std::make_unique<FakeSerialDevice>(); }
  // Another device on the same shared state: a second program on the same port.
  std::unique_ptr<SerialDevice> OtherDeviceForPort() {
    return std::make_unique<FakeSerialDevice>(port_);
  }
  void FarEndHangsUp() { port_->HangUp(); }

 private:
  std::shared_ptr<FakeSerialDevice::Shared> port_ = std::make_shared<FakeSerialDevice::Shared>();
  FakeSerialDevice device_{port_};
};

INSTANTIATE_TYPED_TEST_SUITE_P(NullModem, SerialDeviceContract, NullModemRig);
INSTANTIATE_TYPED_TEST_SUITE_P(NullModem, SerialDeviceHangUpContract, NullModemRig);
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, SerialDeviceContract, FakeRig);
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, SerialDeviceHangUpContract, FakeRig);

}  // namespace
}  // namespace t42rm::testing
