// The image of a batch, read once: a private copy that every device's process
// is given, so that each unit gets exactly the bytes that were checked and
// recorded, whatever happens to the file on disk meanwhile. The copy sits in
// a folder only this user may enter and is removed with the object, which
// must outlive every process that reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace t42rm::cli {

class ImageCopy {
 public:
  // Copies the regular file at original; null with why set when it cannot.
  static std::unique_ptr<ImageCopy> Make(const std::string& original, std::string& why);
  ~ImageCopy();
  ImageCopy(const ImageCopy&) = delete;
  ImageCopy& operator=(const ImageCopy&) = delete;

  // The copy, under the original's file name (its extension still says the mode).
  const std::string& path() const { return copy_; }
  // True when the file at the original path is no longer the one copied
  // (changed, replaced or removed since).
  bool OriginalChanged() const;

 private:
  struct Stamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const std::string& path);

  ImageCopy() = default;
  std::string original_;
  std::string folder_;
  std::string copy_;
  Stamp stamp_;
};

}  // namespace t42rm::cli
