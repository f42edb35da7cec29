#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/private_folder.h"

namespace t42rm {

bool MakePrivateFolder(const std::string& prefix, std::string& path, OsError& error) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp makes it 0700 in one step: no moment where another user may enter.
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) {
    error.op = "make a private folder in " + base.string();
    error.code = errno;
    error.message = std::strerror(errno);
    return false;
  }
  path = name.data();
  return true;
}

}  // namespace t42rm
