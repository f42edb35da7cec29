// The POSIX device on a pseudo-terminal against the serial device contract;
// the master end is the far end.
#include <cerrno>
#include <memory>
#include <string>

#include "platform/posix/pseudo_terminal.h"
#include "tests/support/serial_device_contract.h"

namespace t42rm::testing {
namespace {

class PtyRig {
 public:
  static constexpr int kClosedCode = EBADF;
  static constexpr int kHangUpCode = EIO;

  ::testing::AssertionResult Start() {
    OsError error;
    if (!OpenPseudoTerminal(pty_, error)) return ::testing::AssertionFailure() << error.Describe();
    device_ = CreatePlatformSerialDevice();
    // The pair leaves the line at the kernel's defaults: the device's own
    // binary set-up (as OpenPort makes it) before bytes go either way.
    if (!device_->Open(pty_.slavePath) || !device_->ApplySettings(LineSettings{}))
      return ::testing::AssertionFailure() << device_->LastError().Describe();
    return ::testing::AssertionSuccess();
  }
  SerialDevice& Device() { return *device_; }
  std::string Port() const { return pty_.slavePath; }
  void FarEndSends(const Bytes& bytes) {
    ASSERT_EQ(pty_.master->Write(bytes.data(), bytes.size(), 1000), bytes.size());
  }
  Bytes FarEndReceives(size_t n) { return ReadUpTo(*pty_.master, n); }
  std::unique_ptr<SerialDevice> FreshDevice() { return CreatePlatformSerialDevice(); }
  std::unique_ptr<SerialDevice> OtherDeviceForPort() { return CreatePlatformSerialDevice(); }
  void FarEndHangsUp() {
    pty_.master.reset();
    pty_.slaveKeeper.reset();
  }

 private:
  PseudoTerminal pty_;
  std::unique_ptr<SerialDevice> device_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Pty, SerialDeviceContract, PtyRig);
INSTANTIATE_TYPED_TEST_SUITE_P(Pty, SerialDeviceHangUpContract, PtyRig);

}  // namespace
}  // namespace t42rm::testing
