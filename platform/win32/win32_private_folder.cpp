#include <chrono>
#include <filesystem>
#include <random>

#include "platform/file_path.h"
#include "platform/private_folder.h"

namespace t42rm {

// The user's temporary folder is already closed to other users by its ACL; a
// new folder inherits that. Creating fails on a name that exists, so a name
// planted in advance is never taken over.
bool MakePrivateFolder(const std::string& prefix, std::string& path, OsError& error) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) {
    error.op = "find the temporary folder";
    error.message = ec.message();
    return false;
  }
  std::mt19937_64 random(std::random_device{}() ^
                         static_cast<uint64_t>(
                             std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / PathFromText(prefix + std::to_string(random() % 1000000000000ULL));
    if (std::filesystem::create_directory(candidate, ec)) {
      path = TextFromPath(candidate);
      return true;
    }
    if (ec) break;
  }
  error.op = "make a private folder in " + TextFromPath(base);
  error.message = ec ? ec.message() : "every name tried was taken";
  return false;
}

}  // namespace t42rm
