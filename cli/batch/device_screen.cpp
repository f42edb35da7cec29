/*
 * Builds the text of the batch screens from the devices' state: one line per device (port, an
 * optional bar, block count, state), an optional "more" line, a total line, and the summary table.
 * RenderScreen first measures the port and count columns over every device. When maxLines is short
 * it keeps the highest-ranked devices. It then gives the state text its room first and lets the
 * bar and the port take what remains. FitLeft, Cut and CutWords fit each part to its column, and
 * TotalLine tries shorter forms until one fits. RenderSummary pads every column to its widest cell
 * and puts numbers on the right.
 */
#include "cli/batch/device_screen.h"

#include <algorithm>
#include <cstdio>

#include "cli/flash/exit_status.h"
#include "cli/views/colour.h"
#include "cli/views/progress.h"
#include "common/visible_text.h"

namespace t42rm::cli {
namespace {

// RenderScreen's w is width - 1, so the narrowest screen has 19 usable characters.
constexpr int kMinWidth = 20;
// The bar never grows past this, and is dropped entirely when it would be narrower than kMinBar.
constexpr size_t kMaxBar = 30;
constexpr size_t kMinBar = 6;
constexpr size_t kMinPort = 12;
// On a narrow terminal the port gives up room down to this, so that a
// failure's reason keeps at least kMinState characters.
constexpr size_t kNarrowPort = 8;
constexpr size_t kMinState = 20;

// A port too long for its column keeps its end, which tells adapters apart.
std::string FitLeft(const std::string& text, size_t width) {
  // The result is always exactly width characters: padded with spaces, or cut from the front.
  std::string out;
  out.reserve(width);
  if (text.size() <= width) {
    out.append(text).append(width - text.size(), ' ');
  } else if (width <= 3) {
    // Too narrow for the ellipsis: the last width characters alone.
    out.append(text, text.size() - width, width);
  } else {
    // Appended piecewise: GCC 12 at -O3 mistakes `"..." + std::string` for an
    // overlapping copy (-Wrestrict).
    out.append("...").append(text, text.size() - (width - 3), width - 3);
  }
  return out;
}

// Counts bytes and keeps the start; the end is lost.
std::string Cut(std::string text, size_t width) {
  if (text.size() > width) text.resize(width);
  return text;
}

// Whole words only: "failed: no answer from" rather than "failed: n".
std::string CutWords(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  // rfind finds the last space at or before index width, so the kept text is at most width
  // characters and never ends in that space. For example, "failed: no answer from" at width 12
  // finds the space at 10 and keeps "failed: no". Without a usable space the text is cut hard.
  const size_t space = text.rfind(' ', width);
  if (space == std::string::npos || space == 0) return text.substr(0, width);
  return text.substr(0, space);
}

// Which devices a screen too short for all of them keeps: failures first
// (they need the operator), then those running, then those done.
int ScreenRank(const DeviceState& d) {
  // Unfinished devices rank with the failed ones. The return after the switch covers kDone and any
  // unlisted value.
  switch (d.Outcome()) {
    case DeviceOutcome::kFailed:
    case DeviceOutcome::kUnfinished: return 0;
    case DeviceOutcome::kRunning: return 1;
    case DeviceOutcome::kDone: break;
  }
  return 2;
}

// The total line, shorter forms first dropping what the screen shows anyway,
// so that the counts and the clock stay on a narrow terminal.
std::string TotalLine(const std::vector<DeviceState>& devices, const Tally& tally, size_t width) {
  // Counted over all devices, not only those shown. Running means started and not ended, that is
  // waiting or streaming.
  uint32_t running = 0, waiting = 0, blocksDone = 0, blocksExpected = 0;
  for (const auto& d : devices) {
    waiting += d.phase == DevicePhase::kQueued ? 1 : 0;
    running += d.Ended() || d.phase == DevicePhase::kQueued ? 0 : 1;
    blocksDone += d.done;
    blocksExpected += d.expected;
  }
  const std::string done = std::to_string(tally.done) + " done, ";
  const std::string failed = std::to_string(tally.failed) + " failed";
  const std::string clock = FormatClock(tally.seconds);
  std::vector<std::string> forms;
  if (tally.station) {
    char rate[32] = "-";
    // Devices done per hour, shown only after a minute so that early figures do not jump. For
    // example, 12 done in 1800 s gives 12 * 3600 / 1800 = 24.0.
    if (tally.seconds >= 60)
      std::snprintf(rate, sizeof rate, "%.1f", tally.done * 3600.0 / tally.seconds);
    const std::string inProgress = std::to_string(running) + " in progress, ";
    // Forms run from longest to shortest; the last keeps only the ok and failed counts and the
    // clock.
    forms = {"station: " + inProgress + done + failed + ", " + rate + " per hour, up " + clock,
             "station: " + inProgress + done + failed + ", up " + clock,
             std::to_string(running) + " running, " + done + failed + ", " + clock,
             std::to_string(tally.done) + " ok " + failed + " " + clock};
  } else {
    // The waiting count appears only when some device is queued.
    const std::string counts = "total: " + std::to_string(devices.size()) + " devices, " + done +
                               failed + ", " + std::to_string(running) + " running" +
                               (waiting ? ", " + std::to_string(waiting) + " waiting" : "");
    forms = {counts + "; blocks " + std::to_string(blocksDone) + "/" +
                 std::to_string(blocksExpected) + ", " + clock,
             counts + ", " + clock,
             done + failed + ", " + std::to_string(running) + " running, " + clock,
             std::to_string(tally.done) + " ok " + failed + " " + clock};
  }
  // The first form that fits is used. If none fits, the shortest is cut, which can take the end of
  // the clock.
  for (const auto& f : forms)
    if (f.size() <= width) return f;
  return Cut(forms.back(), width);
}

std::string StateText(const DeviceState& d) {
  switch (d.phase) {
    // attempt is 0 without retries and 1 on a first try, so only a retry names its try.
    case DevicePhase::kQueued: return d.attempt > 1 ? "waiting for try " + std::to_string(d.attempt)
                                                    : "waiting its turn";
    case DevicePhase::kWaiting: return "waiting";
    case DevicePhase::kStreaming: return "streaming";
    case DevicePhase::kDone: return "done";
    case DevicePhase::kFailed: break;
  }
  // Unfinished means the failed phase with an interruption status; only real failures carry their
  // message.
  if (d.Outcome() == DeviceOutcome::kUnfinished) return "interrupted";
  return "failed: " + VisibleText(d.message);
}

std::string Bar(const DeviceState& d, size_t width) {
  // Integer division rounds down. For example, width 30 at 45 % fills 13 and leaves 17 dashes; the
  // result is width + 2 characters.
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
  // A device that has not ended says "running", whatever its exitStatus holds.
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
  // Statuses not named above: interruptions read "interrupted", anything else "failed (n)".
  if (d.Outcome() == DeviceOutcome::kUnfinished) return "interrupted";
  return "failed (" + std::to_string(d.exitStatus) + ")";
}

std::vector<std::string> RenderScreen(const std::vector<DeviceState>& devices, const Tally& tally,
                                      int width, int maxLines, bool colour) {
  // One column short of the terminal, so that a redraw in place never wraps.
  const size_t w = static_cast<size_t>(std::max(width, kMinWidth)) - 1;
  size_t portWidth = kMinPort;
  size_t countWidth = 0;
  // Both widths are measured over every device, shown or hidden, so the columns keep their place
  // when the shown set changes.
  for (const auto& d : devices) {
    portWidth = std::max(portWidth, VisibleText(d.Name()).size());
    countWidth = std::max(countWidth, Count(d).size());
  }
  // Capped at a third of the line but never below kMinPort. For example, w = 119 with a
  // 40-character name gives min(40, 39) = 39.
  portWidth = std::min(portWidth, std::max(kMinPort, w / 3));

  // Room for the device lines beside the total line (and the "more" line).
  std::vector<const DeviceState*> shown;
  for (const auto& d : devices) shown.push_back(&d);
  size_t hidden = 0;
  // Trimming starts when the devices plus the total line exceed maxLines. room keeps one line each
  // for "more" and the total. For example, maxLines 10 with 15 devices shows 8, hides 7 and gives
  // 10 lines. stable_sort keeps the given order within a rank.
  if (maxLines > 0 && devices.size() + 1 > static_cast<size_t>(maxLines)) {
    const size_t room = maxLines > 2 ? static_cast<size_t>(maxLines) - 2 : 0;
    std::stable_sort(shown.begin(), shown.end(), [](const DeviceState* a, const DeviceState* b) {
      return ScreenRank(*a) < ScreenRank(*b);
    });
    hidden = shown.size() - room;
    shown.resize(room);
  }

  // The state (a failure's whole reason) comes first; the bar takes what is
  // left; on a narrow terminal the bar goes, then the port gives up room.
  size_t stateWidth = std::string("streaming").size();
  std::string reason;  // the longest failure's text
  for (const DeviceState* d : shown) {
    const std::string text = StateText(*d);
    stateWidth = std::max(stateWidth, text.size());
    if (d->phase == DevicePhase::kFailed && text.size() > reason.size()) reason = text;
  }
  // For example, w = 79 with port 12, count 9 and state 9 gives fixed 33, room 79 - 36 = 43, and a
  // bar of 30.
  const size_t fixed = portWidth + 2 + countWidth + 1 + stateWidth;
  const size_t room = w > fixed + 3 ? w - fixed - 3 : 0;  // "[", "]", a space
  const size_t barWidth = room >= kMinBar ? std::min(room, kMaxBar) : 0;
  // Only the first kMinState characters of the reason claim room from the port.
  const size_t wanted = std::min(reason.size(), kMinState);
  const size_t beside = 2 + countWidth + 1;
  auto roomBeside = [&](size_t port) { return w > port + beside ? w - port - beside : 0; };
  // The port shrinks only when there is no bar and port, count and reason do not fit. For example,
  // w = 39 with port 13 and count 9 gives beside 12 and wanted 20; 45 > 39, so narrower = max(8,
  // 7) = 8, leaving 19 characters for the reason instead of 14.
  if (barWidth == 0 && portWidth + beside + wanted > w) {
    const size_t narrower =
        std::max(kNarrowPort, w > beside + wanted ? w - beside - wanted : 0);
    // Only worth it when the reason shows more of its words.
    if (narrower < portWidth && CutWords(reason, roomBeside(narrower)).size() >
                                    CutWords(reason, roomBeside(portWidth)).size())
      portWidth = narrower;
  }
  // roomBeside leaves out the bar. Where a bar is drawn, the Cut to w below keeps the line within
  // the width.
  const size_t stateRoom = roomBeside(portWidth);

  std::vector<std::string> lines;
  lines.reserve(shown.size() + 2);
  for (const DeviceState* d : shown) {
    // Port names and messages come from outside: shown, never obeyed.
    std::string line = FitLeft(VisibleText(d->Name()), portWidth) + "  ";
    if (barWidth > 0) line += Bar(*d, barWidth) + " ";
    const std::string count = Count(*d);
    // Counts are right-aligned in their column.
    line += std::string(countWidth - count.size(), ' ') + count + " ";
    // stateAt marks where the state begins, so that only the state is painted. The escape codes
    // are added after the cut and so take none of the width.
    const size_t stateAt = line.size();
    line = Cut(line + CutWords(StateText(*d), stateRoom), w);
    // stateAt < line.size() means some of the state survived the cut. Interrupted devices are left
    // uncoloured.
    if (colour && d->Ended() && d->exitStatus < kExitInterruptBase && stateAt < line.size())
      line = line.substr(0, stateAt) +
             Paint(line.substr(stateAt), d->phase == DevicePhase::kDone ? Colour::kGreen
                                                                         : Colour::kRed);
    lines.push_back(line);
  }
  if (hidden > 0) lines.push_back(Cut("... and " + std::to_string(hidden) + " more", w));
  // The total is over every device, hidden ones included.
  lines.push_back(TotalLine(devices, tally, w));
  return lines;
}

std::vector<std::string> RenderSummary(const std::vector<DeviceState>& devices, bool colour) {
  std::vector<std::string> head{"port",  "result",    "time",    "data",
                                "blank", "repeated",  "image CRC", "message"};
  // Alignment flags run parallel to head; a slot column inserts into both.
  std::vector<bool> right{false, false, true, true, true, true, false, false};
  const bool labelled = std::any_of(devices.begin(), devices.end(),
                                    [](const DeviceState& d) { return !d.label.empty(); });
  if (labelled) {
    head.insert(head.begin(), "slot");
    right.insert(right.begin(), false);
  }
  // The result column moves right by one when a slot column comes first.
  const size_t resultColumn = labelled ? 2 : 1;
  std::vector<std::vector<std::string>> rows{head};
  // Parallel to rows; the header's nullptr keeps it from being painted.
  std::vector<const DeviceState*> rowDevice{nullptr};
  for (const auto& d : devices) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", d.seconds);
    std::string message = d.message;
    // An interrupted device's message is marked as unfinished rather than shown bare.
    if (d.Outcome() == DeviceOutcome::kUnfinished) message = "unfinished: " + message;
    rows.push_back({VisibleText(d.port), ResultWord(d), time, std::to_string(d.dataBlocks),
                    std::to_string(d.blankBlocks), std::to_string(d.repeats),
                    d.imageCrc.empty() ? "-" : VisibleText(d.imageCrc), VisibleText(message)});
    // Devices without a label show "-" so the columns stay aligned.
    if (labelled) rows.back().insert(rows.back().begin(), d.label.empty() ? "-" : VisibleText(d.label));
    rowDevice.push_back(&d);
  }
  // Widths come from the unpainted text, so escape codes never widen a column.
  std::vector<size_t> widths(head.size(), 0);
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size(); ++c) widths[c] = std::max(widths[c], r[c].size());

  // Text columns to the left, numbers to the right; the message is last and
  // not padded.
  std::vector<std::string> lines;
  for (size_t row = 0; row < rows.size(); ++row) {
    const auto& r = rows[row];
    const DeviceState* d = rowDevice[row];
    std::string line;
    for (size_t c = 0; c < r.size(); ++c) {
      if (c > 0) line += "  ";
      const std::string pad(widths[c] - r[c].size(), ' ');
      std::string cell = r[c];
      if (colour && c == resultColumn && d && d->Ended() && d->exitStatus < kExitInterruptBase)
        cell = Paint(cell, d->phase == DevicePhase::kDone ? Colour::kGreen : Colour::kRed);
      // The last column is the message: not padded.
      if (c + 1 == r.size()) {
        line += cell;
      } else {
        line += right[c] ? pad + cell : cell + pad;
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace t42rm::cli
