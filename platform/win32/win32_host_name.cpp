/*
 * The computer's name as UTF-8, or empty when it cannot be read.
 */
#include "platform/host_name.h"

#include <windows.h>

#include "platform/win32/win32_text.h"

namespace t42rm {

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return {};
  // On success, size counts the characters written, without the terminator.
  return Utf8FromWide(std::wstring(name, size));
}

}  // namespace t42rm
