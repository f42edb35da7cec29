#include <windows.h>
// After windows.h:
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/serial_ports.h"
#include "platform/win32/win32_port_name.h"
#include "platform/win32/win32_text.h"

namespace t42rm {
namespace {

// COM number for ordering: COM2 before COM10.
unsigned long PortNumber(const std::string& com) { return std::stoul(com.substr(3)); }

// COM ports by number; ports of other names after them, by name.
struct PortList {
  std::map<unsigned long, SerialPortInfo> com;
  std::map<std::string, SerialPortInfo> other;
};

void AddPort(PortList& ports, const std::string& name, bool anyName) {
  const std::string com = ComPortName(name);
  if (!com.empty()) {
    ports.com[PortNumber(com)].path = com;
  } else if (anyName && IsBareDeviceName(name)) {
    ports.other[name].path = name;
  }
}

// Every value of the key whose name (valueNames) or text (otherwise) names a COM port.
// Wide calls throughout: a friendly name is in the system's language.
void AddFromRegistry(PortList& ports, const wchar_t* keyPath,
                     bool valueNames) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    wchar_t data[256];
    DWORD nameLen = 256, dataLen = sizeof data - sizeof(wchar_t), type = 0;
    const LONG r =
        RegEnumValueW(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLen);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    if (valueNames) {
      AddPort(ports, Utf8FromWide(std::wstring(name, nameLen)), false);
    } else if (type == REG_SZ) {
      data[dataLen / sizeof(wchar_t)] = 0;
      // The drivers' own list: a port of any name is a serial port.
      AddPort(ports, Utf8FromWide(data), true);
    }
  }
  RegCloseKey(key);
}

// Friendly names ("USB Serial Port (COM5)") from the setup API's Ports class.
void AddFriendlyNames(PortList& ports) {
  const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
    wchar_t portName[64] = {};
    const HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    DWORD len = sizeof portName - sizeof(wchar_t), type = 0;
    const LONG r = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                    reinterpret_cast<BYTE*>(portName), &len);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::string com = ComPortName(Utf8FromWide(portName));
    if (com.empty()) continue;
    wchar_t friendly[256] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_FRIENDLYNAME, nullptr,
                                           reinterpret_cast<BYTE*>(friendly),
                                           sizeof friendly - sizeof(wchar_t), nullptr))
      continue;
    auto& info = ports.com[PortNumber(com)];
    info.path = com;
    info.description = Utf8FromWide(friendly);
  }
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

const char* ExamplePortName() { return "COM3"; }

std::vector<SerialPortInfo> ListSerialPorts() {
  PortList ports;
  // The ports the drivers have announced.
  AddFromRegistry(ports, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", false);
  // Wine maps COM ports to host devices here; they are not in SERIALCOMM.
  AddFromRegistry(ports, L"Software\\Wine\\Ports", true);
  AddFriendlyNames(ports);
  std::vector<SerialPortInfo> list;
  for (auto& [number, info] : ports.com) list.push_back(std::move(info));
  for (auto& [name, info] : ports.other) list.push_back(std::move(info));
  return list;
}

}  // namespace t42rm
