// The text of the batch screens: one line per device, a total line, and the
// summary table at the end. Pure functions of the devices' state and the
// terminal width; the views decide where and how the lines go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/batch/device_state.h"

namespace t42rm::cli {

struct Tally {
  bool station = false;  // the station's running tally instead of a batch's total
  uint32_t done = 0;     // devices that ended with exit 0
  uint32_t failed = 0;   // devices that ended otherwise
  double seconds = 0;    // since the batch (or the station) started
};

// The device lines followed by the total line, each at most width - 1
// characters, so that a redraw in place never wraps. A width below 20 is
// taken as 20. maxLines > 0: at most that many lines (a redraw in place cannot
// reach above the top of the terminal); the devices that do not fit are
// counted in one line; failed devices are kept first, then those running,
// then those done. The state text (a failure's reason) has the room first: the
// bar narrows and goes, then the port name gives up room, and a reason that
// still does not fit is cut after a whole word. The total line drops its
// least needed parts before it would lose its clock. A device is named by its
// slot label when it has one. colour: a failed device's state red, a done
// one's green (the escape sequences take no room in the width).
std::vector<std::string> RenderScreen(const std::vector<DeviceState>& devices, const Tally& tally,
                                      int width, int maxLines = 0, bool colour = false);

// "done", "lost (5)", "silent (4)", "no port (3)", "refused (2)",
// "interrupted", or "running" for a device not ended.
std::string ResultWord(const DeviceState& device);

// The summary table: a header line and one line per device (port, result,
// time, data / blank / repeated blocks, image CRC, message). Not cut to a width:
// it stays in the scrollback and the logs. With slot labels a "slot" column
// comes first. colour: the result red for a failure, green for done.
std::vector<std::string> RenderSummary(const std::vector<DeviceState>& devices,
                                       bool colour = false);

}  // namespace t42rm::cli
