/*
 * Make stamps the original's size and write time, copies it in 64 KiB blocks into a private folder
 * under its own file name, and returns null with why set on any open, read, write or close
 * failure. The destructor then removes the folder and all it holds. OriginalChanged compares a
 * fresh stamp with the one taken before the copy.
 */
#include "cli/batch/image_copy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_path.h"
#include "platform/image_file.h"
#include "platform/output_file.h"

namespace t42rm::cli {

namespace fs = std::filesystem;

// Any filesystem error gives a default Stamp with exists false, so a file that vanished compares
// unequal to a stamp taken while it existed.
ImageCopy::Stamp ImageCopy::StampOf(const std::string& path) {
  Stamp s;
  std::error_code ec;
  const fs::path p = PathFromText(path);
  s.size = fs::file_size(p, ec);
  if (ec) return {};
  s.written = fs::last_write_time(p, ec);
  if (ec) return {};
  s.exists = true;
  return s;
}

std::unique_ptr<ImageCopy> ImageCopy::Make(const std::string& original, std::string& why) {
  std::unique_ptr<ImageCopy> copy(new ImageCopy);
  copy->original_ = original;
  // Taken before the read: a change during the read shows as a change later.
  copy->stamp_ = StampOf(original);
  std::FILE* in = OpenImageFile(original, why);
  if (!in) return nullptr;
  copy->folder_ = MakePrivateFolder("t42rm-image-", why);
  if (copy->folder_.empty()) {
    std::fclose(in);
    return nullptr;
  }
  copy->copy_ = TextFromPath(PathFromText(copy->folder_) / PathFromText(original).filename());
  std::string whyNot;
  std::FILE* out = OpenOutputFile({copy->copy_, OutputOpen::kCreateNew, true, {}}, whyNot);
  if (!out) {
    why = "cannot write a private copy in " + copy->folder_ + ": " + whyNot;
    std::fclose(in);
    return nullptr;  // the destructor removes the folder
  }
  // Reading stops at the first short block, which is either end of file or a read error; ferror
  // below tells them apart.
  char buf[64 * 1024];
  bool ok = true;
  while (ok) {
    const size_t n = std::fread(buf, 1, sizeof buf, in);
    if (n > 0 && std::fwrite(buf, 1, n, out) != n) ok = false;
    if (n < sizeof buf) break;
  }
  if (std::ferror(in)) {
    why = std::string("cannot be read: ") + std::strerror(errno);
    ok = false;
  } else if (!ok || std::fflush(out) != 0) {
    why = "cannot write a private copy in " + copy->folder_ + ": " + std::strerror(errno);
    ok = false;
  }
  std::fclose(in);
  // Buffered bytes may fail to reach the file only at close, so that result counts too, without
  // replacing an earlier message.
  if (std::fclose(out) != 0 && ok) {
    why = "cannot write a private copy in " + copy->folder_ + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) return nullptr;
  return copy;
}

ImageCopy::~ImageCopy() {
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(PathFromText(folder_), ec);
}

bool ImageCopy::OriginalChanged() const { return !(StampOf(original_) == stamp_); }

}  // namespace t42rm::cli
