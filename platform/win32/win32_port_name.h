// Windows port names as users write them.
#pragma once

#include <string>

namespace t42rm {

// "COM3", "com12" and "\\.\COM12" all become "\\.\COM12"-style device paths:
// CreateFile finds COM1..COM9 by their bare names, but COM10 and above only
// with the prefix. Another bare name (letters, digits, '_', '-': "CNCA0")
// gets the prefix too; anything else (a device path) is returned unchanged.
std::string Win32DevicePath(const std::string& name);

// True for a bare device name as drivers register them in SERIALCOMM.
bool IsBareDeviceName(const std::string& name);

// "COM12" for any of the forms above; empty when name is not a COM port.
std::string ComPortName(const std::string& name);

}  // namespace t42rm
