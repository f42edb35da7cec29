#include "cli/batch/device_runner.h"

#include <algorithm>
#include <filesystem>

#include "cli/batch/device_screen.h"
#include "cli/flash/exit_status.h"
#include "platform/file_path.h"
#include "platform/output_file.h"
#include "platform/serial_ports.h"

namespace t42rm::cli {
namespace {

// Between two looks for the port of a unit waiting for its next try; it must
// be there in two looks in a row (a plugged-in unit's port settles first).
constexpr auto kRetryLook = std::chrono::milliseconds(500);
constexpr int kRetryLooks = 2;
// How long a batch waits for the port of a unit to come back for its next try.
constexpr auto kRetryWait = std::chrono::seconds(60);
constexpr auto kRedrawGap = std::chrono::milliseconds(100);
constexpr auto kWakeGap = std::chrono::milliseconds(20);

bool PortPresent(const std::string& port) {
  std::error_code ec;
  if (std::filesystem::exists(PathFromText(port), ec)) return true;
  // COM3 is no file name.
  for (const auto& p : ListSerialPorts())
    if (p.path == port) return true;
  return false;
}

Clock::TimePoint Now() { return MonotonicClock().Now(); }

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(Now() - t).count();
}

}  // namespace

std::string TraceFileOf(const ChildCommand& c, const std::string& port) {
  return c.flash.trace.empty() ? std::string() : c.flash.trace + "." + PortBaseName(port);
}

std::vector<std::string> ChildArguments(const ChildCommand& c, const std::string& port) {
  FlashSettings flash = c.flash;
  flash.trace = TraceFileOf(c, port);
  return ChildArguments(c.program, flash, port);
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
  if (labels_) d.label = labels_->Of(port);
  if (limits_.retries > 0) d.attempt = 1;
  d.phase = DevicePhase::kQueued;
  Entry e;
  e.identity = identity;
  devices_.push_back(d);
  entries_.push_back(e);
  StartWaiting();
  Show();
}

void DeviceRunner::Launch(size_t i) {
  DeviceState& d = devices_[i];
  Entry& e = entries_[i];
  d.phase = DevicePhase::kWaiting;
  e.started = Now();
  e.startedUtc = std::chrono::system_clock::now();
  OsError err;
  // The device's own trace must not be the record: its process would empty it.
  const std::string trace = TraceFileOf(command_, d.port);
  const bool traceIsRecord =
      record_ && record_->IsOpen() && !trace.empty() && IsSameFile(trace, record_->path());
  if (!traceIsRecord) e.child = children_.Start(ChildArguments(command_, d.port), err);
  view_.Started(d);
  if (traceIsRecord) {
    e.lastError = "the trace file " + trace + " is the record file; give another name";
    End(i, kExitUsage, 0);
  } else if (e.child < 0) {
    e.lastError = "cannot start the upgrade process: " + err.Describe();
    End(i, kExitUsage, 0);
  }
}

void DeviceRunner::StartWaiting() {
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].phase != DevicePhase::kQueued || stopping_) continue;
    if (limits_.jobs > 0 && children_.Running() >= static_cast<size_t>(limits_.jobs)) return;
    Entry& e = entries_[i];
    if (e.failedTry) {
      const Clock::TimePoint now = Now();
      if (now < e.nextLook) continue;
      e.nextLook = now + kRetryLook;
      const bool present = portPresent_ ? portPresent_(devices_[i].port) : PortPresent(devices_[i].port);
      if (!present) {
        e.presentLooks = 0;
        if (!station_ && now >= e.giveUpAt)
          GiveUpRetry(i, "its port was not seen again for another try");
        continue;
      }
      if (++e.presentLooks < kRetryLooks) continue;
      e.failedTry->retryFollows = true;
      Record(*e.failedTry, e.identity, e.failedTryTimes);
      e.failedTry.reset();
    }
    Launch(i);
  }
}

size_t DeviceRunner::Waiting() const {
  size_t n = 0;
  for (const auto& d : devices_) n += d.phase == DevicePhase::kQueued ? 1 : 0;
  return n;
}

bool DeviceRunner::RetryPending(const std::string& port) const {
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].port == port && entries_[i].failedTry) return true;
  return false;
}

size_t DeviceRunner::IndexOf(int child) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].child == child) return i;
  return entries_.size();
}

void DeviceRunner::Pump(Clock::TimePoint deadline) {
  // A unit's progress is drawn at most every kRedrawGap: 32 units streaming
  // blank blocks send some 500 events a second, and a redraw of the whole
  // screen for each was most of the parent's CPU. A start or an end is drawn
  // at once.
  bool urgent = false;
  for (const Entry& e : entries_)
    if (e.failedTry && e.nextLook < deadline) deadline = e.nextLook;
  if (progressUnshown_ && lastShow_ + kRedrawGap < deadline) deadline = lastShow_ + kRedrawGap;
  // Each wake-up polls every child's pipes: with 32 units streaming that was
  // some 500 polls of 64 pipes a second. Lines wait in the pipes meanwhile
  // (the children never block on them), and the units' timing is the
  // children's own, so taking them in at most every kWakeGap costs nothing.
  if (children_.Running() > 1) {
    const auto gap = std::chrono::ceil<std::chrono::milliseconds>(
        std::min(lastWake_ + kWakeGap, deadline) - Now());
    if (gap.count() > 0) MonotonicClock().SleepMs(static_cast<int>(gap.count()));
  }
  const std::vector<ChildOutput> outputs = children_.Wait(deadline);
  lastWake_ = Now();
  for (const ChildOutput& o : outputs) {
    const size_t i = IndexOf(o.id);
    if (i == entries_.size()) continue;
    switch (o.kind) {
      case ChildOutput::Kind::kOutLine: {
        const auto event = events::ParseFlashEvent(o.text);
        if (event) {
          const DevicePhase before = devices_[i].phase;
          ApplyEvent(devices_[i], *event);
          progressUnshown_ = true;
          urgent = urgent || devices_[i].phase != before;
        }
        devices_[i].seconds = SecondsSince(entries_[i].started);
        view_.Output(devices_[i], o.text, event ? &*event : nullptr);
        break;
      }
      case ChildOutput::Kind::kErrLine: {
        // The child's own failure line, "t42rm-upgrade: ...": a fallback reason.
        static const std::string kPrefix = "t42rm-upgrade: ";
        entries_[i].lastError =
            o.text.rfind(kPrefix, 0) == 0 ? o.text.substr(kPrefix.size()) : o.text;
        break;
      }
      case ChildOutput::Kind::kExited:
        End(i, o.exitCode, o.signal);
        urgent = true;
        break;
    }
  }
  const size_t waiting = Waiting();
  if (waiting > 0) {
    StartWaiting();
    urgent = urgent || Waiting() != waiting;
  }
  // Ticks: the clocks move about once a second (the caller's deadline).
  const bool due = Now() >= lastShow_ + kRedrawGap;
  if (urgent || (due && (progressUnshown_ || view_.WantsTicks()))) Show();
}

void DeviceRunner::End(size_t i, int exitCode, int signal) {
  DeviceState& d = devices_[i];
  Entry& e = entries_[i];
  ApplyExit(d, exitCode, signal, e.lastError);
  d.seconds = SecondsSince(e.started);
  e.child = -1;
  if (d.phase == DevicePhase::kFailed && Retryable(d.exitStatus) && d.attempt > 0 &&
      d.attempt <= limits_.retries && !stopping_) {
    view_.Note(d.Name() + ": " + ResultWord(d) + " on try " + std::to_string(d.attempt) + ": " +
               d.message + "; try " + std::to_string(d.attempt + 1) + " of " +
               std::to_string(limits_.retries + 1) + " starts when the port is there");
    e.failedTry = d;
    e.failedTryTimes = {e.startedUtc, std::chrono::system_clock::now()};
    e.presentLooks = 0;
    e.nextLook = Now() + kRetryLook;
    e.giveUpAt = Now() + kRetryWait;
    e.lastError.clear();
    DeviceState next;
    next.port = d.port;
    next.label = d.label;
    next.attempt = d.attempt + 1;
    next.phase = DevicePhase::kQueued;
    d = next;
    return;
  }
  Finish(i);
}

void DeviceRunner::Finish(size_t i, std::optional<UnitTimes> times) {
  const DeviceState& d = devices_[i];
  switch (d.Outcome()) {
    case DeviceOutcome::kDone: ++done_; break;
    case DeviceOutcome::kFailed: ++failed_; break;
    case DeviceOutcome::kRunning:
    case DeviceOutcome::kUnfinished: break;
  }
  worst_ = WorseExitStatus(worst_, d.exitStatus);
  Record(d, entries_[i].identity,
         times ? *times : UnitTimes{entries_[i].startedUtc, std::chrono::system_clock::now()});
  view_.Ended(d);
}

void DeviceRunner::GiveUpRetry(size_t i, const std::string& why) {
  Entry& e = entries_[i];
  devices_[i] = *e.failedTry;
  devices_[i].message += "; not tried again: " + why;
  e.failedTry.reset();
  // Its record says when the try ended, not when the wait did.
  Finish(i, e.failedTryTimes);
}

void DeviceRunner::Record(const DeviceState& d, const PortIdentity& identity, UnitTimes times) {
  records_.push_back(DeviceRecord(d, image_, identity, run_, times));
  if (record_ && record_->IsOpen() && !record_->Append(events::Line(records_.back())))
    view_.Note(record_->error());
  view_.Recorded(records_.back());
}

void DeviceRunner::InterruptAll() {
  stopping_ = true;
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
  const Clock::TimePoint killAt = Now() + grace;
  bool killed = false;
  while (Running() > 0) {
    // A device mid-block finishes it first (about 1.1 s), then closes.
    Pump(killed ? Now() + std::chrono::seconds(1) : killAt);
    if (!killed && Now() >= killAt) {
      KillAll();
      killed = true;
    }
  }
  // A unit waiting for its next try ends with the try it had.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].failedTry) GiveUpRetry(i, "the run was stopped");
}

bool DeviceRunner::Listed(const std::string& port) const {
  for (const auto& d : devices_)
    if (d.port == port) return true;
  return false;
}

bool DeviceRunner::Busy(const std::string& port) const {
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].port == port && entries_[i].child >= 0) return true;
  return false;
}

void DeviceRunner::Forget(const std::string& port) {
  for (size_t i = 0; i < devices_.size();) {
    if (devices_[i].port == port && entries_[i].child < 0 && !entries_[i].failedTry) {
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

int DeviceRunner::EndBatch(int stop) {
  // A batch ranks its units in the order given, so that a tie is settled the
  // same way on every run; a station has forgotten its unplugged units and
  // keeps a running worst instead.
  int worst = station_ ? worst_ : kExitDone;
  for (const auto& d : devices_) {
    if (d.phase == DevicePhase::kQueued) {
      worst = WorseExitStatus(worst, kExitInterruptBase);  // left unstarted by the stop
    } else if (!station_) {
      worst = WorseExitStatus(worst, d.exitStatus);
    }
  }
  const int status = BatchEndStatus(worst, stop);
  Show();
  view_.Summary(SummaryDevices(), CurrentTally(station_), status);
  return status;
}

void DeviceRunner::Show() {
  lastShow_ = Now();
  progressUnshown_ = false;
  for (size_t i = 0; i < devices_.size(); ++i)
    if (entries_[i].child >= 0) devices_[i].seconds = SecondsSince(entries_[i].started);
  view_.Show(devices_, CurrentTally(station_));
}

}  // namespace t42rm::cli
