#include <windows.h>
// After windows.h:
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/serial_ports.h"
#include "platform/win32/win32_port_name.h"

namespace t42rm {
namespace {

// COM number for ordering: COM2 before COM10.
unsigned long PortNumber(const std::string& com) { return std::stoul(com.substr(3)); }

void AddPort(std::map<unsigned long, SerialPortInfo>& ports, const std::string& name) {
  const std::string com = ComPortName(name);
  if (com.empty()) return;
  auto& info = ports[PortNumber(com)];
  info.path = com;
}

// Every value of the key whose name (valueNames) or text (otherwise) names a COM port.
void AddFromRegistry(std::map<unsigned long, SerialPortInfo>& ports, const char* keyPath,
                     bool valueNames) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    char name[256];
    BYTE data[256];
    DWORD nameLen = sizeof name, dataLen = sizeof data - 1, type = 0;
    const LONG r = RegEnumValueA(key, i, name, &nameLen, nullptr, &type, data, &dataLen);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    if (valueNames) {
      AddPort(ports, std::string(name, nameLen));
    } else if (type == REG_SZ) {
      data[dataLen] = 0;
      AddPort(ports, reinterpret_cast<const char*>(data));
    }
  }
  RegCloseKey(key);
}

// Friendly names ("USB Serial Port (COM5)") from the setup API's Ports class.
void AddFriendlyNames(std::map<unsigned long, SerialPortInfo>& ports) {
  const HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
    char portName[64] = {};
    const HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    DWORD len = sizeof portName - 1, type = 0;
    const LONG r = RegQueryValueExA(key, "PortName", nullptr, &type,
                                    reinterpret_cast<BYTE*>(portName), &len);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::string com = ComPortName(portName);
    if (com.empty()) continue;
    char friendly[256] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(set, &dev, SPDRP_FRIENDLYNAME, nullptr,
                                           reinterpret_cast<BYTE*>(friendly), sizeof friendly - 1,
                                           nullptr))
      continue;
    auto& info = ports[PortNumber(com)];
    info.path = com;
    info.description = friendly;
  }
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

const char* ExamplePortName() { return "COM3"; }

std::vector<SerialPortInfo> ListSerialPorts() {
  std::map<unsigned long, SerialPortInfo> ports;
  // The ports the drivers have announced.
  AddFromRegistry(ports, "HARDWARE\\DEVICEMAP\\SERIALCOMM", false);
  // Wine maps COM ports to host devices here; they are not in SERIALCOMM.
  AddFromRegistry(ports, "Software\\Wine\\Ports", true);
  AddFriendlyNames(ports);
  std::vector<SerialPortInfo> list;
  for (auto& [number, info] : ports) list.push_back(std::move(info));
  return list;
}

}  // namespace t42rm
