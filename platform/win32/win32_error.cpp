#include "platform/win32/win32_error.h"

#include <windows.h>

#include <utility>

#include "platform/win32/win32_text.h"

namespace t42rm {

std::string WindowsErrorText(unsigned long code) {
  // Wide: the narrow call returns the ANSI code page's text, which is not
  // UTF-8 on a Russian or French Windows.
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0,
      nullptr);
  std::string s;
  if (n > 0 && text) s = Utf8FromWide(std::wstring(text, n));
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  if (s.empty()) s = "system error " + std::to_string(code);
  return s;
}

OsError WindowsError(std::string op, unsigned long code) {
  return {std::move(op), static_cast<int>(code), WindowsErrorText(code), OsErrorDomain::kWindows};
}

}  // namespace t42rm
