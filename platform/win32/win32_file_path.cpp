/*
 * Turns UTF-8 program text into Windows wide paths and back, and opens files through the wide call
 * so that any character in a path survives.
 */
#include <windows.h>

#include <cwchar>

#include "platform/file_path.h"
#include "platform/win32/win32_text.h"

namespace t42rm {

std::filesystem::path PathFromText(const std::string& text) { return WideFromUtf8(text); }
std::string TextFromPath(const std::filesystem::path& path) { return Utf8FromWide(path.native()); }

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  const std::wstring wideMode = WideFromUtf8(mode);
  return _wfopen(path.c_str(), wideMode.c_str());
}

}  // namespace t42rm
