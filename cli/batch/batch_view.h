// What the user sees of a batch of devices upgraded at once (several ports,
// or the station): on a terminal one line per device redrawn in place with a
// total line; without one a line per event of note (start, every 25 %, end);
// with --json the children's events tagged with their port and each
// device's record; with --quiet
// nothing until the end. Every view but JSON ends with the summary table.
// On a terminal a unit that fails rings the bell (never with --quiet or
// --json), and colour follows Console::errColour and outColour.
//
// Threads: a view belongs to the thread that runs the batch.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/batch/device_screen.h"
#include "cli/batch/device_state.h"
#include "cli/views/events.h"
#include "cli/views/progress.h"

namespace t42rm::cli {

class BatchView {
 public:
  virtual ~BatchView() = default;
  virtual void Started(const DeviceState& /*device*/) {}
  // A line the device's process wrote on its output, with the device's state
  // after it; event is the line read as an event (null: not one).
  virtual void Output(const DeviceState& /*device*/, const std::string& /*line*/,
                      const events::FlashEvent* /*event*/) {}
  virtual void Ended(const DeviceState& /*device*/) {}
  // The device's record, just after Ended.
  virtual void Recorded(const events::Device& /*record*/) {}
  // A line for the user (a failure before any device started, a station's
  // notice); JSON: a "note" event.
  virtual void Note(const std::string& /*text*/) {}
  // The whole screen, after any change and about once a second if wanted.
  virtual bool WantsTicks() const { return false; }
  virtual void Show(const std::vector<DeviceState>& /*devices*/, const Tally& /*tally*/) {}
  // True once the output the view writes its events to was found closed (the
  // reader of a pipe ended): the batch then stops as for Ctrl-C.
  virtual bool OutputClosed() const { return false; }
  // The last call: the devices still listed, the tally, the exit status.
  // Names the failed ports and those an interruption left unfinished.
  virtual void Summary(const std::vector<DeviceState>& devices, const Tally& tally,
                       int exitStatus) = 0;
  // After the summary of a batch some of whose ports were not upgraded: the
  // command that runs only those again. JSON: failed_ports says it.
  virtual void Rerun(const std::string& /*command*/) {}
};

// The terminal's size now (0: unknown), asked before each redraw.
struct TerminalSize {
  std::function<int()> columns;
  std::function<int()> rows;
};
std::unique_ptr<BatchView> MakeBatchView(ViewKind kind, const Console& console,
                                         TerminalSize size);

}  // namespace t42rm::cli
