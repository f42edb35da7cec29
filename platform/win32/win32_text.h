// UTF-8 and the wide (UTF-16) text of the Windows API.
#pragma once

#include <string>

namespace t42rm {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

}  // namespace t42rm
