// The serial devices of this machine, for the port lists of the front ends.
#pragma once

#include <string>
#include <vector>

namespace t42rm {

struct SerialPortInfo {
  std::string path;         // what to open, e.g. /dev/ttyUSB0 (Windows: COM5)
  std::string description;  // what the system knows: USB adapter name, driver
  std::string byIdPath;     // /dev/serial/by-id/... link to it, if any
  std::string serialNumber; // the USB adapter's serial number, if it has one
};

// Devices found: /dev/ttyUSB*, /dev/ttyACM*, and /dev/ttyS* that have hardware
// behind them, sorted naturally (ttyS2 before ttyS10). On Windows: the COM
// ports the registry and the setup API know (under Wine also its own Ports
// key), by number, with the driver's friendly name where there is one.
std::vector<SerialPortInfo> ListSerialPorts();

// A port name as this OS's users write one, for help texts: /dev/ttyUSB0, COM3.
const char* ExamplePortName();

}  // namespace t42rm
