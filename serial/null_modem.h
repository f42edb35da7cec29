// Two serial devices joined by an in-memory null-modem cable: what one end
// writes, the other end reads. The demo runs the device simulator on one end
// and the client on the other, in one process, on every platform; tests use it
// to run client against simulator without a pseudo-terminal.
//
// The device end starts open (like a pseudo-terminal's master); the client end
// opens under any name and may be closed and opened again. An end whose peer
// was open and has closed sees a hang-up: its waits return kHangUp once the
// bytes already received are read, and its reads and writes fail. Writes are
// delivered at once (no line speed). Both ends are thread-safe like a real
// device: one reader thread and one writer thread each.
#pragma once

#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace t42rm {

struct NullModemPair {
  std::unique_ptr<SerialDevice> device;  // already open
  std::unique_ptr<SerialDevice> client;  // opened by Open(any name)
};

// name appears in the ends' errors, e.g. "in-process line".
NullModemPair MakeNullModemPair(const std::string& name);

}  // namespace t42rm
