/*
 * Prints the offline reports to the console. RunCheck walks through the mode choice and the image
 * inspection, printing a line for each fact that is known and ending with a verdict. RunPorts
 * prints one aligned line per serial device. Every text that comes from a file name, an image or a
 * device goes through VisibleText before it is printed.
 */
#include "cli/commands/commands.h"

#include "cli/flash/exit_status.h"
#include "cli/flash/image_mode.h"
#include "cli/views/progress.h"
#include "common/visible_text.h"
#include "platform/serial_ports.h"
#include "protocol/image_check.h"

namespace t42rm::cli {

int RunCheck(const std::string& image, std::optional<UpgradeMode> mode, bool force,
             const Console& console) {
  std::FILE* out = console.out;
  const ModeChoice choice = ChooseMode(image, mode, force);
  // The name and the details quote the file's name: shown, never obeyed.
  std::fprintf(out, "image:           %s\n", VisibleText(image).c_str());
  // A refused mode choice ends the check before the image is inspected.
  if (!choice.mode) {
    std::fprintf(out, "verdict:         refused: %s\n", VisibleText(choice.error).c_str());
    return kExitImageRefused;
  }
  std::fprintf(out, "mode:            %s%s\n", ModeName(choice.mode),
               mode ? "" : " (from the extension)");
  if (!choice.warning.empty())
    std::fprintf(out, "warning:         %s\n", VisibleText(choice.warning).c_str());

  const ImageReport r = InspectImage(image, choice.mode);
  // The size is printed only when the refusal is none of unreadable, bad mode or not a regular
  // file.
  if (r.problem != ImageRefusal::kUnreadable && r.problem != ImageRefusal::kBadMode &&
      r.problem != ImageRefusal::kNotRegularFile)
    std::fprintf(out, "size:            %lld bytes\n", static_cast<long long>(r.size));
  // The CRCs are printed for an accepted image, or for one refused only because its stored CRC
  // does not match.
  const bool crcKnown = r.Accepted() || r.problem == ImageRefusal::kStoredCrcMismatch;
  if (r.firmware && crcKnown) {
    std::fprintf(out, "stored CRC-32:   %08x\n", r.storedCrc);
    std::fprintf(out, "computed CRC-32: %08x (%s)\n", r.computedCrc,
                 r.storedCrc == r.computedCrc ? "matches" : "does NOT match");
  }
  if (r.Accepted()) {
    std::fprintf(out, "blocks:          %u to send from offset 0x%x: %u with data, %u blank\n",
                 r.BlocksToSend(), r.firstOffset, r.DataBlocks(), r.blankBlocks);
    if (r.paddingBlocks > 0)
      std::fprintf(out, "padding:         %s\n",
                   DescribePadding(r.fileBlocks, r.paddingBlocks).c_str());
    std::fprintf(out, "image CRC-32:    %08x (the overall CRC the device will be told)\n",
                 r.imageCrc);
    std::fprintf(out, "verdict:         accepted\n");
    return kExitDone;
  }
  std::fprintf(out, "verdict:         refused: %s (%s)\n", ImageRefusalText(r.problem),
               VisibleText(r.detail).c_str());
  return kExitImageRefused;
}

int RunPorts(const Console& console) {
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  if (ports.empty()) {
    std::fprintf(console.err, "no serial devices found\n");
    // Finding no devices still exits kExitDone; the note goes to stderr, so stdout stays empty.
    return kExitDone;
  }
  // Names and the adapter's descriptor strings are whatever the device and
  // its maker set: shown, never obeyed.
  size_t width = 0;
  // width is the longest path as printed, measured after VisibleText so the column lines up with
  // the text shown.
  for (const auto& p : ports) width = std::max(width, VisibleText(p.path).size());
  for (const auto& p : ports) {
    const std::string path = VisibleText(p.path);
    // Every path is padded to width plus two spaces; for example, width 12 and a 10-character path
    // give 4 spaces.
    std::string line = path + std::string(width - path.size() + 2, ' ');
    line += p.description.empty() ? "(no description)" : VisibleText(p.description);
    if (!p.byIdPath.empty()) line += "  " + VisibleText(p.byIdPath);
    std::fprintf(console.out, "%s\n", line.c_str());
  }
  return kExitDone;
}

}  // namespace t42rm::cli
