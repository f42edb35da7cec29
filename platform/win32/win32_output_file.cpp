#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>

#include <random>

#include "platform/file_path.h"
#include "platform/output_file.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_text.h"

namespace t42rm {
namespace {

// Volume and file index of an open handle: what makes two names one file.
bool IdentityOf(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(h, &info) != 0;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The identity of the file a name leads to (links followed), opened for no
// access at all, so that it touches nothing.
bool IdentityOfName(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
  const std::filesystem::path p = PathFromText(name);
  const HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = IdentityOf(h, info);
  CloseHandle(h);
  return ok;
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  return IdentityOfName(a, ia) && IdentityOfName(b, ib) && SameIdentity(ia, ib);
}

std::FILE* OpenOutputFile(const OutputFileRequest& r, std::string& error) {
  auto fail = [&](const std::string& why) -> std::FILE* {
    error = why;
    return nullptr;
  };
  const std::filesystem::path p = PathFromText(r.path);
  // The handle is not inheritable (no security attributes): children of a
  // batch never hold the record or a trace. A reparse point at the name is
  // opened itself, not followed, and then refused below.
  const DWORD access = GENERIC_WRITE;
  const DWORD share = FILE_SHARE_READ;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(p.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
  bool created = h != INVALID_HANDLE_VALUE;
  if (!created) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
      return fail(WindowsErrorText(code));
    if (r.how == OutputOpen::kCreateNew)
      return fail("the file exists already (add to it with --trace-append, or remove it)");
    h = CreateFileW(p.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(WindowsErrorText(GetLastError()));
  }
  auto close_fail = [&](const std::string& why) -> std::FILE* {
    CloseHandle(h);
    if (created) DeleteFileW(p.c_str());
    return fail(why);
  };
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !IdentityOf(h, info))
    return close_fail("not a regular file");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return close_fail("it is a symbolic link or junction; refusing to follow it");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return close_fail("it is a folder");
  if (info.nNumberOfLinks != 1)
    return close_fail("it has other names (hard links); refusing to write through them");
  for (const std::string& other : r.notSameAs) {
    BY_HANDLE_FILE_INFORMATION io{};
    if (IdentityOfName(other, io) && SameIdentity(info, io))
      return close_fail("it is the same file as " + other);
  }
  if (!created && r.how == OutputOpen::kReplace && !SetEndOfFile(h))
    return close_fail(WindowsErrorText(GetLastError()));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) return close_fail("cannot open");
  std::FILE* f = _fdopen(fd, "ab");
  if (!f) {
    _close(fd);  // closes the handle too
    if (created) DeleteFileW(p.c_str());
    return fail("cannot open");
  }
  return f;
}

std::string MakePrivateFolder(const std::string& prefix, std::string& error) {
  // The user's own temporary folder (%TEMP%): its permissions keep others out;
  // CreateDirectoryW fails on any name that exists, planted or not.
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) {
    error = "no temporary folder: " + WindowsErrorText(GetLastError());
    return {};
  }
  std::random_device rd;
  const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  DWORD code = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 10; ++i) name += digits[rd() % (sizeof digits - 1)];
    const std::wstring path = std::wstring(base) + WideFromUtf8(name);
    if (CreateDirectoryW(path.c_str(), nullptr)) return Utf8FromWide(path);
    code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) break;
  }
  error = "cannot create a folder in " + Utf8FromWide(base) + ": " + WindowsErrorText(code);
  return {};
}

}  // namespace t42rm
