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

std::string Win32DevicePath(const std::string& name) {
  const std::string com = ComPortName(name);
  return com.empty() ? name : "\\\\.\\" + com;
}

}  // namespace t42rm
