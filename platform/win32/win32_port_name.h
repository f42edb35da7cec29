// Windows port names as users write them.
#pragma once

#include <string>

namespace t42rm {

// "COM3", "com12" and "\\.\COM12" all become "\\.\COM12"-style device paths:
// CreateFile finds COM1..COM9 by their bare names, but COM10 and above only
// with the prefix. Anything else (another device path) is returned unchanged.
std::string Win32DevicePath(const std::string& name);

// "COM12" for any of the forms above; empty when name is not a COM port.
std::string ComPortName(const std::string& name);

}  // namespace t42rm
