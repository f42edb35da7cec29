/*
 * Maps upgrade modes to image extensions through the kModeWords table. ChooseMode combines the
 * mode asked for, the mode the extension gives and --force into a ModeChoice that holds either a
 * mode (possibly with a warning) or an error.
 */
#include "cli/flash/image_mode.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/file_path.h"

namespace t42rm::cli {
namespace {

// ".qlb firmware, .exx module, .qlu channel": each extension with the mode it
// stands for.
std::string ExtensionsOfModes() {
  std::string text;
  for (const ModeWords& w : kModeWords)
    if (StandsForItsExtension(w))
      text += (text.empty() ? "" : ", ") + std::string(w.extension) + " " + std::string(w.name);
  return text;
}

}  // namespace

const char* ExtensionOfMode(UpgradeMode mode) {
  // The table's extensions are literals, so each view is terminated.
  const ModeWords* w = FindModeWords(mode);
  // Gives "" when the table has no row for mode.
  return w ? w->extension.data() : "";
}

std::optional<UpgradeMode> ModeOfExtension(const std::string& path) {
  // extension() keeps the dot and takes only the last suffix ("a.tar.QLB" gives ".QLB").
  // Lowercasing then lets it match the table.
  std::string ext = TextFromPath(PathFromText(path).extension());
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const ModeWords& w : kModeWords)
    if (ext == w.extension && StandsForItsExtension(w)) return w.mode;  // .qlb is firmware
  return std::nullopt;
}

ModeChoice ChooseMode(const std::string& path, std::optional<UpgradeMode> asked, bool force) {
  ModeChoice c;
  const std::optional<UpgradeMode> byExt = ModeOfExtension(path);
  // Kept in its original case for the error message.
  const std::string ext = TextFromPath(PathFromText(path).extension());
  if (!asked) {
    if (byExt) {
      c.mode = *byExt;
      return c;
    }
    c.error = "cannot tell the upgrade mode from the extension '" + ext + "' of " + path + " (" +
              ExtensionsOfModes() + "): give --mode";
    return c;
  }
  // Both firmware modes take .qlb images.
  const bool fits = byExt && ExtensionOfMode(*byExt) == std::string(ExtensionOfMode(*asked));
  c.mode = *asked;
  if (fits) return c;
  const std::string what = std::string(ModeName(*asked)) + " mode expects a " +
                           ExtensionOfMode(*asked) + " image, not " + path;
  if (force) {
    c.warning = what + " (sent anyway: --force)";
  } else {
    // Mode 0 is what marks a refusal for the caller.
    c.mode = 0;
    c.error = what + "; use --force to send it anyway";
  }
  return c;
}

}  // namespace t42rm::cli
