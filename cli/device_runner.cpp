/*
 * Runs one child process of this program per port and follows it to its end. Start launches `flash
 * --json` for a port; Pump turns each child's output lines into device state and its exit into
 * End; End records the result and updates the counts. devices_ and entries_ are parallel vectors
 * indexed alike, so every push and erase touches both. An entry's child is -1 once it has ended or
 * if it never started.
 */
#include "cli/device_runner.h"

#include "cli/exit_status.h"
#include "platform/output_file.h"

namespace t42rm::cli {
namespace {

std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(Now() - t).count();
}

}  // namespace

std::string TraceFileOf(const ChildCommand& c, const std::string& port) {
  // Without a trace there is no trace file; otherwise each port gets the trace name plus "." and
  // the port's base name, so children running side by side write separate files.
  return c.trace.empty() ? std::string() : c.trace + "." + PortBaseName(port);
}

std::vector<std::string> ChildArguments(const ChildCommand& c, const std::string& port) {
  std::vector<std::string> argv{c.program, "flash", "--json", "--port", port};
  if (c.mode) {
    argv.push_back("--mode");
    argv.push_back(ModeName(*c.mode));
  }
  char timeout[32];
  // %g keeps the number short: 30 becomes "30" and 2.5 becomes "2.5".
  std::snprintf(timeout, sizeof timeout, "%g", c.timeoutSeconds);
  argv.push_back("--timeout");
  argv.push_back(timeout);
  if (c.repeatLimit != kDefaultBlockRepeatLimit) {
    argv.push_back("--repeat-limit");
    argv.push_back(std::to_string(c.repeatLimit));
  }
  if (c.force) argv.push_back("--force");
  if (!c.trace.empty()) {
    argv.push_back("--trace");
    argv.push_back(TraceFileOf(c, port));
    if (c.traceAppend) argv.push_back("--trace-append");
  }
  // After "--": an image name that starts with a dash is still the image.
  argv.push_back("--");
  argv.push_back(c.image);
  return argv;
}

DeviceRunner::DeviceRunner(ChildCommand command, BatchView& view, RecordFile* record,
                           ImageIdentity image, bool station)
    : command_(std::move(command)),
      view_(view),
      record_(record),
      image_(std::move(image)),
      station_(station),
      begun_(Now()) {}

void DeviceRunner::CheckImageFile() {
  // Warns at most once per runner, and only when an image copy is being watched and its original
  // has changed.
  if (!imageCopy_ || imageChangeSaid_ || !imageCopy_->OriginalChanged()) return;
  imageChangeSaid_ = true;
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", image_.fileCrc);
  view_.Note("t42rm-upgrade: " + image_.path + " has changed on disk since it was checked; " +
             "every unit of this " + (station_ ? "shift" : "batch") +
             " still gets the image checked at its start (" + std::to_string(image_.size) +
             " bytes, CRC-32 " + crc + "); start again to use the new file");
}

void DeviceRunner::Start(const std::string& port, const PortIdentity& identity) {
  CheckImageFile();
  DeviceState d;
  d.port = port;
  Entry e;
  e.started = Now();
  e.startedUtc = std::chrono::system_clock::now();
  e.identity = identity;
  OsError err;
  // The device's own trace must not be the record: its process would empty it.
  const std::string trace = TraceFileOf(command_, port);
  // The check applies only when the record is open and a trace is asked for; otherwise the child
  // is always launched.
  const bool traceIsRecord =
      record_ && record_->IsOpen() && !trace.empty() && IsSameFile(trace, record_->path());
  if (!traceIsRecord) e.child = children_.Start(ChildArguments(command_, port), err);
  // The device is listed and shown as started even when it never ran, so that End has an index at
  // which to record it.
  devices_.push_back(d);
  entries_.push_back(e);
  view_.Started(devices_.back());
  if (traceIsRecord) {
    entries_.back().lastError =
        "the trace file " + trace + " is the record file; give another name";
    // The entry just pushed is the last one; ending it at once with kExitUsage and signal 0
    // records it with lastError as its reason.
    End(devices_.size() - 1, kExitUsage, 0);
  } else if (e.child < 0) {
    entries_.back().lastError = "cannot start the upgrade process: " + err.Describe();
    End(devices_.size() - 1, kExitUsage, 0);
  }
  Show();
}

size_t DeviceRunner::IndexOf(int child) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].child == child) return i;
  // entries_.size() means no entry holds this id, for example a child already ended; Pump skips
  // such output.
  return entries_.size();
}

void DeviceRunner::Pump(Time deadline) {
  bool changed = false;
  for (const ChildOutput& o : children_.Wait(deadline)) {
    const size_t i = IndexOf(o.id);
    if (i == entries_.size()) continue;
    switch (o.kind) {
      case ChildOutput::Kind::kOutLine: {
        const auto event = events::ParseFlashEvent(o.text);
        if (event) {
          ApplyEvent(devices_[i], *event);
          changed = true;
        }
        devices_[i].seconds = SecondsSince(entries_[i].started);
        view_.Output(devices_[i], o.text, event ? &*event : nullptr);
        break;
      }
      case ChildOutput::Kind::kErrLine: {
        // The child's own failure line, "t42rm-upgrade: ...": a fallback reason.
        static const std::string kPrefix = "t42rm-upgrade: ";
        // Only the latest stderr line is kept, with the program's prefix removed; End passes it to
        // ApplyExit as the reason.
        entries_[i].lastError =
            o.text.rfind(kPrefix, 0) == 0 ? o.text.substr(kPrefix.size()) : o.text;
        break;
      }
      case ChildOutput::Kind::kExited:
        End(i, o.exitCode, o.signal);
        changed = true;
        break;
    }
  }
  // Redraws after a parsed event or an exit, or on every pump when the view asks for ticks.
  if (changed || view_.WantsTicks()) Show();
}

void DeviceRunner::End(size_t i, int exitCode, int signal) {
  DeviceState& d = devices_[i];
  ApplyExit(d, exitCode, signal, entries_[i].lastError);
  d.seconds = SecondsSince(entries_[i].started);
  // -1 marks the entry ended; InterruptAll, KillAll and Forget all test the child against it.
  entries_[i].child = -1;
  if (d.phase == DevicePhase::kDone) {
    ++done_;
  } else if (d.exitStatus < kExitInterruptBase) {
    ++failed_;
  }
  // worst_ keeps the status that ExitSeverity ranks most severe, not the largest number.
  if (ExitSeverity(d.exitStatus) > ExitSeverity(worst_)) worst_ = d.exitStatus;
  records_.push_back(DeviceRecord(d, image_, entries_[i].identity, run_,
                                  {entries_[i].startedUtc, std::chrono::system_clock::now()}));
  // A failed append is said on the view; records_ in memory still holds the device.
  if (record_ && record_->IsOpen() && !record_->Append(events::Line(records_.back())))
    view_.Note(record_->error());
  view_.Ended(d);
  view_.Recorded(records_.back());
}

void DeviceRunner::InterruptAll() {
  // One that has reported its end is on its way out already.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].child >= 0 && !devices_[i].Ended()) children_.Interrupt(entries_[i].child);
}

void DeviceRunner::KillAll() {
  for (const Entry& e : entries_)
    if (e.child >= 0) children_.Kill(e.child);
}

void DeviceRunner::StopAll(std::chrono::milliseconds grace) {
  InterruptAll();
  const Time killAt = Now() + grace;
  bool killed = false;
  // Until the kill, each Pump waits up to the kill time; after it, Pump waits in one-second rounds
  // until every child's exit has been seen.
  while (Running() > 0) {
    // A device mid-block finishes it first (about 1.1 s), then closes.
    Pump(killed ? Now() + std::chrono::seconds(1) : killAt);
    if (!killed && Now() >= killAt) {
      KillAll();
      killed = true;
    }
  }
}

bool DeviceRunner::Listed(const std::string& port) const {
  for (const auto& d : devices_)
    if (d.port == port) return true;
  return false;
}

void DeviceRunner::Forget(const std::string& port) {
  for (size_t i = 0; i < devices_.size();) {
    // Only ended devices of the port are dropped; a failed one is kept aside in forgottenFailures_
    // so that SummaryDevices still includes it.
    if (devices_[i].port == port && entries_[i].child < 0) {
      if (devices_[i].phase == DevicePhase::kFailed) forgottenFailures_.push_back(devices_[i]);
      devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

std::vector<DeviceState> DeviceRunner::SummaryDevices() const {
  std::vector<DeviceState> all = forgottenFailures_;
  all.insert(all.end(), devices_.begin(), devices_.end());
  return all;
}

Tally DeviceRunner::CurrentTally(bool station) const {
  return {station, done_, failed_, SecondsSince(begun_)};
}

void DeviceRunner::Show() {
  for (size_t i = 0; i < devices_.size(); ++i)
    if (entries_[i].child >= 0) devices_[i].seconds = SecondsSince(entries_[i].started);
  view_.Show(devices_, CurrentTally(station_));
}

}  // namespace t42rm::cli
