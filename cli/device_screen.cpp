/*
 * Turns the batch's device states into text. RenderScreen builds the live view: one line per
 * device with a port column, an optional progress bar, a block count and a state word, then an
 * optional "more" line and a total line. RenderSummary builds the end table, with each column as
 * wide as its widest cell. ResultWord names an exit status for that table. Every line of the live
 * view is cut to the usable width, and port names, messages and CRC text pass through VisibleText
 * before they are shown.
 */
#include "cli/device_screen.h"

#include <algorithm>
#include <cstdio>

#include "cli/exit_status.h"
#include "cli/progress.h"
#include "common/visible_text.h"

namespace t42rm::cli {
namespace {

// A width under kMinWidth is treated as kMinWidth. A bar is drawn only if at least kMinBar columns
// fit, and it is never wider than kMaxBar.
constexpr int kMinWidth = 20;
constexpr size_t kMaxBar = 30;
constexpr size_t kMinBar = 6;
constexpr size_t kMinPort = 12;

// A port too long for its column keeps its end, which tells adapters apart.
std::string FitLeft(const std::string& text, size_t width) {
  // A 20-character port at width 12 becomes "..." plus its last 9 characters. Shorter text is
  // padded with spaces to exactly width.
  std::string out;
  out.reserve(width);
  if (text.size() <= width) {
    out.append(text).append(width - text.size(), ' ');
  } else if (width <= 3) {
    // Too narrow even for the dots, so only the last width characters are kept.
    out.append(text, text.size() - width, width);
  } else {
    // Appended piecewise: GCC 12 at -O3 mistakes `"..." + std::string` for an
    // overlapping copy (-Wrestrict).
    out.append("...").append(text, text.size() - (width - 3), width - 3);
  }
  return out;
}

std::string Cut(std::string text, size_t width) {
  if (text.size() > width) text.resize(width);
  return text;
}

std::string StateText(const DeviceState& d) {
  switch (d.phase) {
    case DevicePhase::kWaiting: return "waiting";
    case DevicePhase::kStreaming: return "streaming";
    case DevicePhase::kDone: return "done";
    case DevicePhase::kFailed: break;
  }
  // A failed device whose status is kExitInterruptBase or more reads as interrupted, not failed.
  // This includes 141 for a closed output.
  if (d.exitStatus >= kExitInterruptBase) return "interrupted";
  return "failed: " + VisibleText(d.message);
}

std::string Bar(const DeviceState& d, size_t width) {
  // Integer division rounds down: 45 percent of a 30-column bar fills 13 columns.
  const size_t filled = width * static_cast<size_t>(d.Percent()) / 100;
  std::string bar;
  bar.reserve(width + 2);
  bar.append(1, '[').append(filled, '#').append(width - filled, '-').append(1, ']');
  return bar;
}

std::string Count(const DeviceState& d) {
  return std::to_string(d.done) + "/" + std::to_string(d.expected);
}

}  // namespace

std::string ResultWord(const DeviceState& d) {
  if (!d.Ended()) return "running";
  switch (d.exitStatus) {
    case kExitDone: return "done";
    case kExitImageRefused: return "refused (2)";
    case kExitPortFailed: return "no port (3)";
    case kExitDeviceSilent: return "silent (4)";
    case kExitDeviceLost: return "lost (5)";
    case kExitDeviceLooping: return "looping (6)";
    default: break;
  }
  if (d.exitStatus >= kExitInterruptBase) return "interrupted";
  // Any other status keeps its number, such as "failed (1)" for a usage error.
  return "failed (" + std::to_string(d.exitStatus) + ")";
}

std::vector<std::string> RenderScreen(const std::vector<DeviceState>& devices, const Tally& tally,
                                      int width, int maxLines) {
  // One column is left free, so a width of 80 gives 79 usable columns.
  const size_t w = static_cast<size_t>(std::max(width, kMinWidth)) - 1;
  size_t portWidth = kMinPort;
  size_t countWidth = 0;
  for (const auto& d : devices) {
    portWidth = std::max(portWidth, VisibleText(d.port).size());
    countWidth = std::max(countWidth, Count(d).size());
  }
  // The port column grows to the longest visible port name, but not past a third of the line and
  // never below kMinPort. At 79 columns it is at most 26.
  portWidth = std::min(portWidth, std::max(kMinPort, w / 3));

  // What is left for the bar once the port, the count and a short state fit.
  const size_t fixed = portWidth + 2 + countWidth + 1 + std::string("streaming").size();
  // With a 26-column port and the count "120/240", fixed is 45. That leaves room 79-45-3=31, so
  // the bar is 30 wide.
  const size_t room = w > fixed + 3 ? w - fixed - 3 : 0;  // "[", "]", a space
  const size_t barWidth = room >= kMinBar ? std::min(room, kMaxBar) : 0;

  // Room for the device lines beside the total line (and the "more" line).
  std::vector<const DeviceState*> shown;
  for (const auto& d : devices) shown.push_back(&d);
  size_t hidden = 0;
  // The list is trimmed only when the devices plus the total line exceed maxLines. A maxLines of 0
  // or less means no limit.
  if (maxLines > 0 && devices.size() + 1 > static_cast<size_t>(maxLines)) {
    const size_t room = maxLines > 2 ? static_cast<size_t>(maxLines) - 2 : 0;
    // Running devices move ahead of ended ones, each group keeping its order, so the devices still
    // in progress stay visible. With maxLines 10 and 15 devices, 8 are shown and 7 are counted as
    // more.
    std::stable_partition(shown.begin(), shown.end(),
                          [](const DeviceState* d) { return !d->Ended(); });
    hidden = shown.size() - room;
    shown.resize(room);
  }

  std::vector<std::string> lines;
  lines.reserve(shown.size() + 2);
  for (const DeviceState* d : shown) {
    // Port names and messages come from outside: shown, never obeyed.
    std::string line = FitLeft(VisibleText(d->port), portWidth) + "  ";
    if (barWidth > 0) line += Bar(*d, barWidth) + " ";
    const std::string count = Count(*d);
    // The count is right-aligned in its column so that the state words line up.
    line += std::string(countWidth - count.size(), ' ') + count + " " + StateText(*d);
    lines.push_back(Cut(line, w));
  }
  if (hidden > 0) lines.push_back(Cut("... and " + std::to_string(hidden) + " more", w));

  // The running count and block totals cover every device given, including those hidden above.
  uint32_t running = 0, blocksDone = 0, blocksExpected = 0;
  for (const auto& d : devices) {
    running += d.Ended() ? 0 : 1;
    blocksDone += d.done;
    blocksExpected += d.expected;
  }
  std::string total;
  if (tally.station) {
    char rate[32] = "-";
    // The hourly rate appears only after a minute of run time and shows "-" until then. For
    // example, 12 done in 1800 s gives 24.0 per hour.
    if (tally.seconds >= 60)
      std::snprintf(rate, sizeof rate, "%.1f", tally.done * 3600.0 / tally.seconds);
    total = "station: " + std::to_string(running) + " in progress, " +
            std::to_string(tally.done) + " done, " + std::to_string(tally.failed) +
            " failed, " + rate + " per hour, up " + FormatClock(tally.seconds);
  } else {
    total = "total: " + std::to_string(devices.size()) + " devices, " +
            std::to_string(tally.done) + " done, " + std::to_string(tally.failed) +
            " failed, " + std::to_string(running) + " running; blocks " +
            std::to_string(blocksDone) + "/" + std::to_string(blocksExpected) + ", " +
            FormatClock(tally.seconds);
  }
  lines.push_back(Cut(total, w));
  return lines;
}

std::vector<std::string> RenderSummary(const std::vector<DeviceState>& devices) {
  const std::vector<std::string> head{"port",  "result",    "time",    "data",
                                      "blank", "repeated",  "image CRC", "message"};
  std::vector<std::vector<std::string>> rows{head};
  for (const auto& d : devices) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", d.seconds);
    std::string message = d.message;
    // An interrupted device's message is marked as unfinished work.
    if (d.phase == DevicePhase::kFailed && d.exitStatus >= kExitInterruptBase)
      message = "unfinished: " + message;
    rows.push_back({VisibleText(d.port), ResultWord(d), time, std::to_string(d.dataBlocks),
                    std::to_string(d.blankBlocks), std::to_string(d.repeats),
                    d.imageCrc.empty() ? "-" : VisibleText(d.imageCrc), VisibleText(message)});
  }
  // Column widths include the header row, so a short column is still as wide as its title.
  std::vector<size_t> widths(head.size(), 0);
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size(); ++c) widths[c] = std::max(widths[c], r[c].size());

  // Text columns to the left, numbers to the right; the message is last and
  // not padded.
  const std::vector<bool> right{false, false, true, true, true, true, false, false};
  std::vector<std::string> lines;
  for (const auto& r : rows) {
    std::string line;
    for (size_t c = 0; c < r.size(); ++c) {
      if (c > 0) line += "  ";
      const std::string pad(widths[c] - r[c].size(), ' ');
      // The last column is not padded, and trailing spaces are trimmed from the line afterwards,
      // so empty messages leave no blanks.
      if (c + 1 == r.size()) {
        line += r[c];
      } else {
        line += right[c] ? pad + r[c] : r[c] + pad;
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace t42rm::cli
