// The device simulator on the master end of a fresh pseudo-terminal, in a
// thread of the caller (tests and benchmarks). The client's end keeps the kernel's default settings, as
// a serial adapter just plugged in does; the client must make it raw itself.
// POSIX only (pseudo-terminals).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "common/clock.h"
#include "platform/posix/pseudo_terminal.h"
#include "platform/serial_device.h"
#include "sim/device_simulator.h"

namespace t42rm::sim {

class PtyDeviceThread {
 public:
  // Without options the pseudo-terminal is only held open: a port on which
  // nothing answers (a console cable, a unit switched off).
  explicit PtyDeviceThread(std::optional<SimulatorOptions> options) {
    OsError error;
    if (!OpenPseudoTerminal(pty_, error)) throw std::runtime_error(error.Describe());
    if (!options) return;
    // Once the client has the port, its closing must read as a hang-up.
    options->onClientActive = [this] { pty_.slaveKeeper.reset(); };
    device_ = std::make_unique<DeviceSimulator>(*pty_.master, MonotonicClock(),
                                                     std::move(*options));
    thread_ = std::thread([this] { result_ = device_->Run(); });
  }
  ~PtyDeviceThread() { Stop(); }
  PtyDeviceThread(const PtyDeviceThread&) = delete;
  PtyDeviceThread& operator=(const PtyDeviceThread&) = delete;

  const std::string& port() const { return pty_.slavePath; }
  SerialDevice& master() { return *pty_.master; }
  // Ends the device now and returns what it had seen.
  SimResult Stop() {
    if (device_) device_->Cancel();
    return Join();
  }
  // Waits for the verdict the device gives on its own.
  SimResult Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  PseudoTerminal pty_;
  std::unique_ptr<DeviceSimulator> device_;
  std::thread thread_;
  SimResult result_;
};

}  // namespace t42rm::sim
