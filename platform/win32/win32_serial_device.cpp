#include <windows.h>

#include "platform/serial_device.h"

namespace t42rm {

// Placeholder until the Win32 device is written: every open fails.
std::unique_ptr<SerialDevice> CreatePlatformSerialDevice() { return nullptr; }

}  // namespace t42rm
