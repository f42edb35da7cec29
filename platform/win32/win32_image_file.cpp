#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwctype>
#include <string>

#include "platform/file_path.h"
#include "platform/image_file.h"
#include "platform/win32/win32_error.h"

namespace t42rm {
namespace {

const char* KindOf(DWORD fileType, DWORD attributes) {
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return "a directory";
  switch (fileType) {
    case FILE_TYPE_DISK: return "";
    case FILE_TYPE_PIPE: return "a named pipe";
    case FILE_TYPE_CHAR: return "a character device";
    default: return "not a file";
  }
}

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// What a name means to Windows before anything is opened: a device namespace
// path (\\.\..., \\?\ other than a drive path), a named pipe on any host
// (\\host\pipe\...), or a reserved device name in any folder and with any
// extension (CON, NUL, COM1, "nul.qlu", "aux  "). Opening any of them would
// reach a device or a pipe server, which may then act as the user. Empty for
// an ordinary file name.
const char* DeviceNameKind(const std::wstring& path) {
  const std::wstring p = Lower(path);
  if (p.size() >= 4 && IsSeparator(p[0]) && IsSeparator(p[1]) && (p[2] == L'.' || p[2] == L'?') &&
      IsSeparator(p[3])) {
    // \\?\C:\... is a long drive path, an ordinary file.
    const bool drivePath = p[2] == L'?' && p.size() >= 7 && std::iswalpha(p[4]) && p[5] == L':' &&
                           IsSeparator(p[6]);
    if (!drivePath) return "a device path";
  }
  if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
    // \\host\pipe\name: the share "pipe" of any host is its named pipes.
    const size_t host = p.find_first_of(L"\\/", 2);
    if (host != std::wstring::npos && p.compare(host + 1, 5, L"pipe\\") == 0) return "a named pipe";
    if (host != std::wstring::npos && p.compare(host + 1, 5, L"pipe/") == 0) return "a named pipe";
  }
  // The last component without its extension and trailing dots and spaces.
  const size_t slash = p.find_last_of(L"\\/:");
  std::wstring name = slash == std::wstring::npos ? p : p.substr(slash + 1);
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && (name.back() == L' ' || name.back() == L'.')) name.pop_back();
  static const wchar_t* const kReserved[] = {L"con", L"prn", L"aux", L"nul", L"conin$",
                                             L"conout$", L"clock$"};
  for (const wchar_t* r : kReserved)
    if (name == r) return "a device name";
  // COM1-9 and LPT1-9, also with the superscript digits Windows takes as ports.
  if (name.size() == 4 && (name.compare(0, 3, L"com") == 0 || name.compare(0, 3, L"lpt") == 0)) {
    const wchar_t d = name[3];
    if ((d >= L'1' && d <= L'9') || d == 0xB9 || d == 0xB2 || d == 0xB3) return "a device name";
  }
  return nullptr;
}

}  // namespace

std::string NotRegularFileKind(const std::string& path) {
  const std::filesystem::path p = PathFromText(path);
  if (const char* kind = DeviceNameKind(p.native())) return kind;
  const DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a directory";
  return {};
}

std::FILE* OpenImageFile(const std::string& path, std::string& why) {
  const std::filesystem::path p = PathFromText(path);
  if (const char* kind = DeviceNameKind(p.native())) {
    why = std::string("not a regular file: ") + kind;
    return nullptr;
  }
  // Shared for reading: another program may have the image open too. Should
  // a pipe server be reached after all, it may identify the user but not act
  // as them.
  const HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = WindowsErrorText(GetLastError());
    return nullptr;
  }
  const char* kind = KindOf(GetFileType(h), GetFileAttributesW(p.c_str()));
  if (*kind) {
    why = std::string("not a regular file: ") + kind;
    CloseHandle(h);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    why = "cannot open";
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "rb");
  if (!f) {
    why = "cannot open";
    _close(fd);  // closes the handle too
  }
  return f;
}

}  // namespace t42rm
