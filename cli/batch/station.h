// `station`: the bench mode. Watches the serial ports of the machine, and
// upgrades every port that appears, in parallel with the others; a port that
// goes away is forgotten, so a unit plugged in again is upgraded again. Ends
// on Ctrl-C with the tally.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/batch/batch_setup.h"
#include "cli/batch/batch_view.h"
#include "cli/batch/device_runner.h"
#include "platform/console.h"
#include "platform/serial_ports.h"

namespace t42rm::cli {

// The seam of the port list: the system's, or a test's.
class PortSource {
 public:
  virtual ~PortSource() = default;
  virtual std::vector<SerialPortInfo> List() = 0;
};

// The ports `ports` lists; and when the pattern names a folder other than
// /dev itself (/dev/serial/by-id, a folder of links), the entries of that
// folder, so that links made by udev rules (or a test) count as ports. In
// /dev only real serial devices are offered: never a console or terminal.
//
// A link in such a folder is a port from the first time it leads to a device
// until the link itself is removed. Its device going away meanwhile does not
// end it: the name of a vanished pseudo-terminal is soon given to another
// program's terminal, which a link left behind would then lead the station to.
class SystemPortSource final : public PortSource {
 public:
  explicit SystemPortSource(std::string pattern) : pattern_(std::move(pattern)) {}
  std::vector<SerialPortInfo> List() override;

 private:
  std::string pattern_;
  std::set<std::string> linksSeenWorking_;
};

// The ports of list that pattern selects (all when it is empty), by their
// path or their by-id name, each named as it matched; sorted, each once.
std::vector<std::string> MatchingPorts(const std::vector<SerialPortInfo>& list,
                                       const std::string& pattern);

// Which ports to upgrade and which to forget, from one poll of the list to
// the next. A port starts once it has been seen in `settlePolls` polls in a row
// (a new USB device gets its permissions a moment after it appears); it is
// not started again while it stays; one that leaves is forgotten.
class StationTracker {
 public:
  explicit StationTracker(int settlePolls = 2) : settle_(settlePolls) {}
  struct Changes {
    std::vector<std::string> start;
    std::vector<std::string> gone;
  };
  Changes Update(const std::vector<std::string>& present);

 private:
  int settle_;
  std::map<std::string, int> seen_;  // polls in a row, up to settle_ (then started)
};

struct StationTiming {
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds stopGrace{10000};
};

// Runs until Ctrl-C (or SIGTERM); returns 0 if nothing failed and nothing
// was left unfinished, else the most serious exit status of the run.
int RunStation(const BatchOptions& options, const std::string& pattern, PortSource& ports,
               BatchView& view, InterruptWatcher& interrupt, StationTiming timing = {});

// A shift of either kind of station, kept together: the runner records into
// the record file and sends the checked copy of the image.
struct Shift {
  RecordFile record;
  std::optional<BatchSetup> setup;
  std::optional<DeviceRunner> runner;
};
// The start of a shift: the image checked and copied, the record file opened,
// the runner woken by Ctrl-C. False when the shift must not start: the view
// has said why and shown the empty summary, and status is the exit status.
bool OpenShift(const BatchOptions& options, BatchView& view, InterruptWatcher& interrupt,
               Shift& shift, int& status);
// The end of a shift, for either kind of station: stops every upgrade still
// running (each finishes its block; killed after the grace), shows the
// summary of the shift, and returns its exit status.
int EndShift(const BatchOptions& options, DeviceRunner& runner, BatchView& view,
             InterruptWatcher& interrupt, const StationTiming& timing);

}  // namespace t42rm::cli
