// Runs the upgrades of a batch: one child process per device, this program
// started again as `flash --json --port P ... IMAGE`, whose event lines keep a
// line of state per device up to date, feed the view, and end in a record.
// Reason for processes: the protocol's receive and streaming state is one per
// program, and a crash or a hang on one port stays away from the others.
//
// Threads: everything on the thread that runs the batch, except Wake().
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch_view.h"
#include "cli/device_record.h"
#include "cli/device_state.h"
#include "cli/image_copy.h"
#include "platform/child_processes.h"

namespace t42rm::cli {

// The command line of each device's process.
struct ChildCommand {
  std::string program;  // this program's full path
  std::string image;
  std::optional<UpgradeMode> mode;
  double timeoutSeconds = 30;
  int repeatLimit = kDefaultBlockRepeatLimit;
  bool force = false;
  std::string trace;  // each device's trace goes to TRACE.<port's name>
  bool traceAppend = false;
};

std::vector<std::string> ChildArguments(const ChildCommand& command, const std::string& port);
// The trace file of port's process (empty without --trace).
std::string TraceFileOf(const ChildCommand& command, const std::string& port);

class DeviceRunner {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // record may be null (no --log). station: the view shows the station's tally.
  DeviceRunner(ChildCommand command, BatchView& view, RecordFile* record, ImageIdentity image,
               bool station);

  // Before each start, looks whether the image file on disk is still the one
  // copied, and says once when it is not (the units keep getting the copy).
  void WatchImage(const ImageCopy* copy) { imageCopy_ = copy; }
  // What every record of this run names besides the unit (host, run id, ...).
  void Identify(RunIdentity run) { run_ = std::move(run); }

  // Starts the upgrade of port. A process that cannot be started is a failed
  // device (exit 1) at once.
  void Start(const std::string& port, const PortIdentity& identity);
  // Waits for the children until deadline (or Wake) and takes in what came.
  void Pump(Time deadline);
  void Wake() { children_.Wake(); }

  // Ctrl-C for every running device: each finishes its block, closes its port
  // (DTR cleared) and ends. Kill: those that did not end in time.
  void InterruptAll();
  void KillAll();
  // Interrupts every running device and waits for all to end; one that has
  // not ended after grace is killed.
  void StopAll(std::chrono::milliseconds grace);

  size_t Running() const { return children_.Running(); }
  // The port has a device in the list (running, or ended and kept on screen).
  bool Listed(const std::string& port) const;
  // Drops the ended device of port from the list (the station, when the port
  // goes away); a running one stays. A failed one is still in the summary.
  void Forget(const std::string& port);

  const std::vector<DeviceState>& Devices() const { return devices_; }
  // What the end summary names: every failure of the run, those forgotten
  // included (in the order they were forgotten), then the devices listed.
  std::vector<DeviceState> SummaryDevices() const;
  // Counts over the whole run, including devices forgotten since.
  Tally CurrentTally(bool station) const;
  // The record of every device that ended, in the order they ended.
  const std::vector<events::Device>& Records() const { return records_; }
  // The most serious exit status of the run so far.
  int WorstStatus() const { return worst_; }
  void Show();

 private:
  struct Entry {
    int child = -1;
    Time started;
    std::chrono::system_clock::time_point startedUtc;
    PortIdentity identity;
    std::string lastError;
  };
  void End(size_t index, int exitCode, int signal);
  void CheckImageFile();
  size_t IndexOf(int child) const;

  ChildCommand command_;
  BatchView& view_;
  RecordFile* record_;
  ImageIdentity image_;
  RunIdentity run_;
  std::vector<events::Device> records_;
  ChildProcesses children_;
  std::vector<DeviceState> devices_;  // in the order they started
  std::vector<Entry> entries_;        // beside devices_
  std::vector<DeviceState> forgottenFailures_;
  bool station_;
  const ImageCopy* imageCopy_ = nullptr;
  bool imageChangeSaid_ = false;
  Time begun_;
  uint32_t done_ = 0;
  uint32_t failed_ = 0;
  int worst_ = 0;
};

}  // namespace t42rm::cli
