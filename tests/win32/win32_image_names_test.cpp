// Image names that Windows takes for a device, a pipe or a reserved name are
// refused by name, before anything is opened: a pipe server would otherwise
// see the tool connect (and could act as the user), a device would be opened.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/image_file.h"

namespace t42rm {
namespace {

TEST(Win32ImageNames, DevicePipeAndReservedNamesAreRefusedByName) {
  for (const char* name :
       {"NUL", "nul.qlu", "CON", "con.qlb", "aux  ", "PRN", "COM6", "com1.exx", "LPT1",
        "CONOUT$", "sub\\NUL.qlu", "C:\\images\\COM3.qlu", "\\\\.\\COM6", "\\\\.\\pipe\\x",
        "//./pipe/x", "\\\\?\\pipe\\x", "\\\\?\\GLOBALROOT\\Device\\Null", "\\\\server\\pipe\\x",
        "\\\\server\\PIPE\\x"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(NotRegularFileKind(name).empty());
    std::string why;
    std::FILE* f = OpenImageFile(name, why);
    EXPECT_EQ(f, nullptr);
    if (f) std::fclose(f);
    EXPECT_EQ(why.rfind("not a regular file: ", 0), 0u) << why;
  }
}

TEST(Win32ImageNames, NamesThatOnlyLookLikeDevicesAreOrdinaryFiles) {
  for (const char* name : {"COM10.qlu", "console.qlu", "nullify.qlb", "com.qlu", "LPT0.exx"}) {
    SCOPED_TRACE(name);
    std::ofstream(name, std::ios::binary) << "image";
    EXPECT_TRUE(NotRegularFileKind(name).empty());
    std::string why;
    std::FILE* f = OpenImageFile(name, why);
    EXPECT_NE(f, nullptr) << why;
    if (f) std::fclose(f);
    std::remove(name);
  }
  // A long drive path is a file too.
  wchar_t cwd[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::ofstream("long-form.qlu", std::ios::binary) << "image";
  char narrow[MAX_PATH * 3] = {};
  WideCharToMultiByte(CP_UTF8, 0, cwd, -1, narrow, sizeof narrow, nullptr, nullptr);
  const std::string longPath = std::string("\\\\?\\") + narrow + "\\long-form.qlu";
  std::string why;
  std::FILE* f = OpenImageFile(longPath, why);
  EXPECT_NE(f, nullptr) << longPath << ": " << why;
  if (f) std::fclose(f);
  std::remove("long-form.qlu");
}

TEST(Win32ImageNames, APipeServerNeverSeesTheToolConnect) {
  const std::wstring pipe = L"\\\\.\\pipe\\t42rm-image-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  char name[128] = {};
  WideCharToMultiByte(CP_UTF8, 0, pipe.c_str(), -1, name, sizeof name, nullptr, nullptr);
  std::string why;
  EXPECT_EQ(OpenImageFile(name, why), nullptr);
  EXPECT_FALSE(NotRegularFileKind(name).empty());
  // Still listening: no client ever connected.
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));
  CloseHandle(server);
}

}  // namespace
}  // namespace t42rm
