// Runs the upgrades of a batch: one child process per device, this program
// started again as `flash --json --port P ... IMAGE`, whose event lines keep a
// line of state per device up to date, feed the view, and end in a record.
// Reason for processes: the protocol's receive and streaming state is one per
// program, and a crash or a hang on one port stays away from the others.
//
// Threads: everything on the thread that runs the batch, except Wake().
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch/batch_view.h"
#include "cli/batch/device_record.h"
#include "cli/batch/device_state.h"
#include "cli/batch/image_copy.h"
#include "cli/batch/slot_labels.h"
#include "cli/flash/flash_settings.h"
#include "common/clock.h"
#include "platform/child_processes.h"

namespace t42rm::cli {

// The command line of each device's process.
struct ChildCommand {
  std::string program;  // this program's full path
  FlashSettings flash;  // each device's trace goes to TRACE.<port's name>
};

// How many units run at once (0: all), and how many more tries a unit that
// went silent or was lost gets (Retryable).
struct RunLimits {
  int jobs = 0;
  int retries = 0;
};

// ChildArguments of flash for port, with port's own trace file.
std::vector<std::string> ChildArguments(const ChildCommand& command, const std::string& port);
// The trace file of port's process (empty without --trace).
std::string TraceFileOf(const ChildCommand& command, const std::string& port);

class DeviceRunner {
 public:
  // record may be null (no --log). station: the view shows the station's tally.
  DeviceRunner(ChildCommand command, BatchView& view, RecordFile* record, ImageIdentity image,
               bool station);

  // Before each start, looks whether the image file on disk is still the one
  // copied, and says once when it is not (the units keep getting the copy).
  void WatchImage(const ImageCopy* copy) { imageCopy_ = copy; }
  void SetLimits(RunLimits limits) { limits_ = limits; }
  // labels must outlive the runner; null: none.
  void SetLabels(const SlotLabels* labels) { labels_ = labels; }
  // The seam of "the port is there" for a retry (default: the name exists,
  // or the system lists it).
  void SetPortPresent(std::function<bool(const std::string&)> present) {
    portPresent_ = std::move(present);
  }
  // What every record of this run names besides the unit (host, run id, ...).
  void Identify(RunIdentity run) { run_ = std::move(run); }

  // Lists the upgrade of port and starts it, or, with --jobs and every job
  // taken, leaves it waiting its turn (started in the order listed as jobs
  // end). A process that cannot be started is a failed device (exit 1) at once.
  //
  // A unit that went silent or was lost, with tries left, stays listed: its
  // next try starts on the same port once the port has been seen in two looks
  // 500 ms apart (a unit plugged in again); each try is a line of the record,
  // written when the next one starts or when it is the last. A batch waits
  // kRetryWait for the port; a station as long as it runs.
  void Start(const std::string& port, const PortIdentity& identity);
  // Waits for the children until deadline (or Wake) and takes in what came.
  void Pump(Clock::TimePoint deadline);
  void Wake() { children_.Wake(); }

  // Ctrl-C for every running device: each finishes its block, closes its port
  // (DTR cleared) and ends. Kill: those that did not end in time.
  void InterruptAll();
  void KillAll();
  // Interrupts every running device and waits for all to end; one that has
  // not ended after grace is killed.
  void StopAll(std::chrono::milliseconds grace);

  size_t Running() const { return children_.Running(); }
  // Listed devices not started yet: waiting their turn or their next try.
  size_t Waiting() const;
  // port's unit waits for its next try (the station leaves it to the runner).
  bool RetryPending(const std::string& port) const;
  // The port has a device in the list (running, or ended and kept on screen).
  bool Listed(const std::string& port) const;
  // An upgrade of port is running.
  bool Busy(const std::string& port) const;
  // Drops the ended device of port from the list (the station, when the port
  // goes away); a running one stays, and so does one waiting for its next try. A failed one is still in the summary.
  void Forget(const std::string& port);

  const std::vector<DeviceState>& Devices() const { return devices_; }
  // What the end summary names: every failure of the run, those forgotten
  // included (in the order they were forgotten), then the devices listed.
  std::vector<DeviceState> SummaryDevices() const;
  // Counts over the whole run, including devices forgotten since.
  Tally CurrentTally(bool station) const;
  // The record of every device (and every try) that ended, in that order.
  const std::vector<events::Device>& Records() const { return records_; }
  void Show();
  // The end of the batch once no device runs: the last screen, then the
  // summary of every device of the run with the batch's exit status
  // (BatchEndStatus; stop: why the batch was stopped, 0 if it was not),
  // which it returns.
  int EndBatch(int stop);

 private:
  struct Entry {
    int child = -1;
    Clock::TimePoint started;
    std::chrono::system_clock::time_point startedUtc;
    PortIdentity identity;
    std::string lastError;
    // Waiting for the next try: the try that failed, not yet in the record.
    std::optional<DeviceState> failedTry;
    UnitTimes failedTryTimes;
    Clock::TimePoint nextLook;
    Clock::TimePoint giveUpAt;
    int presentLooks = 0;
  };
  void Launch(size_t index);
  void StartWaiting();
  void End(size_t index, int exitCode, int signal);
  // The device's last state is its final one: counted, recorded (ended: when,
  // UTC; empty: now), shown.
  // times: when the try recorded began and ended (default: the last, now).
  void Finish(size_t index, std::optional<UnitTimes> times = {});
  void GiveUpRetry(size_t index, const std::string& why);
  void Record(const DeviceState& device, const PortIdentity& identity, UnitTimes times);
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
  RunLimits limits_;
  const SlotLabels* labels_ = nullptr;
  std::function<bool(const std::string&)> portPresent_;
  bool stopping_ = false;
  Clock::TimePoint lastShow_{};
  Clock::TimePoint lastWake_{};
  bool progressUnshown_ = false;  // events taken in since the last Show()
  bool imageChangeSaid_ = false;
  Clock::TimePoint begun_;
  uint32_t done_ = 0;
  uint32_t failed_ = 0;
  int worst_ = 0;  // the most serious exit status of the run so far
};

}  // namespace t42rm::cli
