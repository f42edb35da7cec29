/*
 * Drives the station. Each poll lists ports from a PortSource, MatchingPorts keeps those the
 * pattern selects, and StationTracker turns successive lists into ports to start and ports gone.
 * RunStation hands these to the DeviceRunner and pumps its children's output between polls.
 * OpenShift and EndShift bracket the loop.
 */
#include "cli/batch/station.h"

#include <algorithm>
#include <filesystem>

#include "cli/batch/device_runner.h"
#include "cli/flash/exit_status.h"
#include "cli/flash/stop_reason.h"
#include "cli/batch/glob_match.h"

namespace t42rm::cli {

namespace fs = std::filesystem;

std::vector<SerialPortInfo> SystemPortSource::List() {
  std::vector<SerialPortInfo> ports = ListSerialPorts();
  const std::string folder(GlobFolder(pattern_));
  // With no folder in the pattern, or with /dev itself, the system list is offered alone.
  if (folder.empty() || fs::path(folder).lexically_normal() == fs::path("/dev")) return ports;
  std::set<std::string> inFolder;
  std::error_code ec;
  // A folder that cannot be read sets ec and yields no entries, which leaves only the system list.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string path = entry.path().string();
    if (!GlobMatch(pattern_, path)) continue;
    inFolder.insert(path);
    std::error_code statEc;
    // A link that never led anywhere yet is not a port.
    if (!fs::exists(entry.path(), statEc) && !linksSeenWorking_.count(path)) continue;
    linksSeenWorking_.insert(path);
    SerialPortInfo info;
    info.path = path;
    ports.push_back(info);
  }
  // Links no longer in the folder are forgotten, so a link removed and made again must lead to a
  // device before it counts.
  std::erase_if(linksSeenWorking_, [&](const std::string& p) { return !inFolder.count(p); });
  return ports;
}

std::vector<std::string> MatchingPorts(const std::vector<SerialPortInfo>& list,
                                       const std::string& pattern) {
  std::set<std::string> names;
  for (const auto& p : list) {
    if (pattern.empty() || GlobMatch(pattern, p.path)) {
      names.insert(p.path);
    } else if (!p.byIdPath.empty() && GlobMatch(pattern, p.byIdPath)) {
      names.insert(p.byIdPath);
    }
  }
  return {names.begin(), names.end()};
}

StationTracker::Changes StationTracker::Update(const std::vector<std::string>& present) {
  Changes c;
  const std::set<std::string> now(present.begin(), present.end());
  for (auto it = seen_.begin(); it != seen_.end();) {
    if (now.count(it->first)) {
      ++it;
      continue;
    }
    // Only a port that was started is news when it leaves.
    if (it->second >= settle_) c.gone.push_back(it->first);
    it = seen_.erase(it);
  }
  // With settle_ 2, a port seen in one poll gets count 1; in the next poll it reaches 2 and is
  // returned in start, and later polls skip it. A port that leaves after its first poll is erased
  // without a word, because it never started.
  for (const auto& port : now) {
    int& polls = seen_[port];
    if (polls >= settle_) continue;
    if (++polls == settle_) c.start.push_back(port);
  }
  return c;
}

int RunStation(const BatchOptions& options, const std::string& pattern, PortSource& source,
               BatchView& view, InterruptWatcher& interrupt, StationTiming timing) {
  Shift shift;
  // status is returned only when OpenShift refuses the shift.
  if (int status = kExitDone; !OpenShift(options, view, interrupt, shift, status)) return status;
  DeviceRunner& runner = *shift.runner;
  StationTracker tracker;
  view.Note("station: watching " + (pattern.empty() ? std::string("every serial port")
                                                    : "the ports matching " + pattern) +
            "; Ctrl-C ends");
  auto nextPoll = std::chrono::steady_clock::now();
  while (!StopReason(interrupt, view.OutputClosed())) {
    const auto now = std::chrono::steady_clock::now();
    // The port list is read at most once per timing.poll; between polls, Pump waits for child
    // output until the next poll is due.
    if (now >= nextPoll) {
      const std::vector<SerialPortInfo> list = source.List();
      const auto changes = tracker.Update(MatchingPorts(list, pattern));
      // Forget drops only devices whose child has ended; one still running stays listed.
      for (const auto& port : changes.gone) runner.Forget(port);
      for (const auto& port : changes.start) {
        if (runner.RetryPending(port)) continue;  // its next try starts by itself
        // An ended device of the same port was forgotten when it left.
        runner.Forget(port);
        if (runner.Listed(port)) {
          // Back before the upgrade it left behind has ended: two at once
          // would fight over the line. Plugging it in again retries.
          view.Note("station: " + port + " came back while its last upgrade is still ending; "
                    "unplug it and plug it in again");
          continue;
        }
        runner.Start(port, IdentifyPort(port, list));
      }
      // Each Start redraws the view itself and Forget does not, so the view is refreshed here when
      // a port has left.
      if (!changes.gone.empty()) runner.Show();
      nextPoll = now + timing.poll;
    }
    runner.Pump(nextPoll);
  }
  return EndShift(options, runner, view, interrupt, timing);
}

bool OpenShift(const BatchOptions& options, BatchView& view, InterruptWatcher& interrupt,
               Shift& shift, int& status) {
  // PrepareBatch has already said why on the view and set status; the summary shown here is empty,
  // with a station tally.
  shift.setup = PrepareBatch(options, view, shift.record, status);
  if (!shift.setup) {
    view.Summary({}, Tally{true}, status);
    return false;
  }
  DeviceRunner& runner = shift.runner.emplace(shift.setup->command, view, &shift.record,
                                              shift.setup->image, true);
  runner.WatchImage(shift.setup->imageCopy.get());
  runner.SetLimits(options.limits);
  runner.SetLabels(&options.labels);
  runner.Identify(shift.setup->run);
  // Ctrl-C wakes the runner from its wait so the loop sees the stop promptly; EndShift clears the
  // hook again.
  interrupt.SetWake([&runner] { runner.Wake(); });
  return true;
}

int EndShift(const BatchOptions& options, DeviceRunner& runner, BatchView& view,
             InterruptWatcher& interrupt, const StationTiming& timing) {
  // Every child is stopped first, so its exit is recorded before the summary is written.
  runner.StopAll(timing.stopGrace);
  interrupt.SetWake({});
  FinishRun(options, runner.Records(), view);
  return runner.EndBatch(StopReason(interrupt, view.OutputClosed()));
}

}  // namespace t42rm::cli
