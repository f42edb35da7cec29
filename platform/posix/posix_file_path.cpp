/*
 * On POSIX, names pass through unchanged: the program's text bytes are the path bytes.
 */
#include "platform/file_path.h"

namespace t42rm {

std::filesystem::path PathFromText(const std::string& text) { return text; }
std::string TextFromPath(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace t42rm
