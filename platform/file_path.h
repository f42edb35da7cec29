// File names as the program's text and as the OS opens them. The program keeps
// names in std::string: bytes as given on POSIX, UTF-8 on Windows (where the
// command line is read as UTF-8 and files are opened by their wide names, so
// any name a user can type works, not only those of the ANSI code page).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace t42rm {

std::filesystem::path PathFromText(const std::string& text);
std::string TextFromPath(const std::filesystem::path& path);

// std::fopen by path (mode as for fopen, e.g. "rb"); null with errno set on failure.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace t42rm
