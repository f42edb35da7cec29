#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>

#include <cstdio>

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

}  // namespace

std::string NotRegularFileKind(const std::string& path) {
  const std::filesystem::path p = PathFromText(path);
  const DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a directory";
  return {};
}

std::FILE* OpenImageFile(const std::string& path, std::string& why) {
  const std::filesystem::path p = PathFromText(path);
  // Shared for reading: another program may have the image open too.
  const HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
