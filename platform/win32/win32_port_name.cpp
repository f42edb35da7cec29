#include "platform/win32/win32_port_name.h"

#include <cctype>

namespace t42rm {

std::string ComPortName(const std::string& name) {
  static constexpr char kPrefix[] = "\\\\.\\";
  std::string rest = name;
  if (rest.rfind(kPrefix, 0) == 0) rest = rest.substr(sizeof kPrefix - 1);
  if (rest.size() < 4 || rest.size() > 6) return {};
  for (size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(rest[i])) != "COM"[i]) return {};
  for (size_t i = 3; i < rest.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return {};
  // No COM0 and no leading zeros: Windows has no such names.
  if (rest[3] == '0') return {};
  return "COM" + rest.substr(3);
}

bool IsBareDeviceName(const std::string& name) {
  if (name.empty() || name.size() > 64 || !std::isalpha(static_cast<unsigned char>(name[0])))
    return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

std::string Win32DevicePath(const std::string& name) {
  const std::string com = ComPortName(name);
  if (!com.empty()) return "\\\\.\\" + com;
  // Ports of other names (virtual pairs such as CNCA0, some USB drivers) are
  // found only in the device namespace too.
  return IsBareDeviceName(name) ? "\\\\.\\" + name : name;
}

}  // namespace t42rm
