// The line t42rm-sim makes for itself when no port is named: a new
// pseudo-terminal whose other end the client opens (POSIX). Windows has no
// pseudo-terminals: there the simulator needs a port (one end of a virtual
// null-modem pair, or a real port with a cable to the client's).
#pragma once

#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace t42rm::sim {

struct OwnLine {
  std::unique_ptr<SerialDevice> device;  // open
  std::string clientPath;                // what the client opens
  // Released once the client is active, so that its close reaches the device
  // as a hang-up.
  std::shared_ptr<void> keeper;
};

// False with error set when no such line can be made here.
bool OpenOwnLine(OwnLine& out, std::string& error);

}  // namespace t42rm::sim
