/*
 * ChoosePorts splits each given value at commas and keeps the first name for each device key,
 * which PortDevice supplies by following links. RunMultiFlash prepares the batch once and starts
 * one process per port on a shared DeviceRunner. It pumps the runner until every device has ended
 * or a stop is asked for. It then writes the records, takes the exit status from EndBatch and
 * offers a rerun command for the ports not done.
 */
#include "cli/batch/multi_flash.h"

#include <algorithm>
#include <filesystem>

#include "cli/batch/device_runner.h"
#include "cli/flash/exit_status.h"
#include "cli/flash/stop_reason.h"
#include "cli/batch/rerun_command.h"
#include "platform/file_path.h"
#include "platform/serial_ports.h"

namespace t42rm::cli {
namespace {

constexpr auto kRedraw = std::chrono::seconds(1);
// Long enough for a device to finish the block under way (about 1.1 s).
constexpr auto kStopGrace = std::chrono::seconds(10);

}  // namespace

// With given {"A,B", "A"} and deviceOf returning its argument, ports are A and B, and note is
// "each device is flashed once: A was given again". Empty pieces from ",," or a trailing comma are
// skipped.
PortChoice ChoosePorts(const std::vector<std::string>& given,
                       const std::function<std::string(const std::string&)>& deviceOf) {
  PortChoice choice;
  std::vector<std::string> devices;  // beside choice.ports
  for (const auto& item : given) {
    size_t start = 0;
    // The `<=` lets the piece after the last comma, or a value with no comma, be read once more
    // with comma at item.size().
    while (start <= item.size()) {
      size_t comma = item.find(',', start);
      if (comma == std::string::npos) comma = item.size();
      const std::string port = item.substr(start, comma - start);
      start = comma + 1;
      if (port.empty()) continue;
      const std::string device = deviceOf(port);
      const auto same = std::find(devices.begin(), devices.end(), device);
      if (same == devices.end()) {
        choice.ports.push_back(port);
        devices.push_back(device);
        continue;
      }
      // devices runs beside choice.ports, so the index of the match names the port already kept
      // for that device.
      const std::string& first = choice.ports[static_cast<size_t>(same - devices.begin())];
      choice.note += std::string(choice.note.empty() ? "" : "; ") +
                     (first == port ? port + " was given again"
                                    : port + " is the same device as " + first);
    }
  }
  if (!choice.note.empty()) choice.note = "each device is flashed once: " + choice.note;
  return choice;
}

std::string PortDevice(const std::string& port) {
  // Only links are followed: a plain name (COM3) is never opened or resolved.
  std::error_code ec;
  const std::filesystem::path path = PathFromText(port);
  if (!std::filesystem::is_symlink(path, ec)) return port;
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  // When the link cannot be resolved, the name given is used, so two such names of one device stay
  // two entries.
  return ec ? port : TextFromPath(target);
}

int RunMultiFlash(const BatchOptions& options, const std::vector<std::string>& ports,
                  BatchView& view, InterruptWatcher& interrupt) {
  RecordFile record;
  int status = kExitDone;
  const auto setup = PrepareBatch(options, view, record, status);
  if (!setup) {
    view.Summary({}, Tally{false}, status);
    return status;
  }

  DeviceRunner runner(setup->command, view, &record, setup->image, false);
  runner.WatchImage(setup->imageCopy.get());
  runner.SetLimits(options.limits);
  runner.SetLabels(&options.labels);
  runner.Identify(setup->run);
  // The wake lets a Ctrl-C end Pump's wait at once. The lambda holds runner by reference, so it is
  // cleared below before runner goes away.
  interrupt.SetWake([&runner] { runner.Wake(); });
  const std::vector<SerialPortInfo> known = ListSerialPorts();
  for (const auto& port : ports) {
    if (interrupt.Caught()) break;
    runner.Start(port, IdentifyPort(port, known));
  }
  while (runner.Running() + runner.Waiting() > 0 && !StopReason(interrupt, view.OutputClosed())) {
    const auto now = std::chrono::steady_clock::now();
    // Without ticks the deadline is an hour away, so Pump returns on device events or the wake
    // rather than to redraw.
    runner.Pump(view.WantsTicks() ? now + kRedraw : now + std::chrono::hours(1));
  }
  const int stop = StopReason(interrupt, view.OutputClosed());
  // Only after a stop are running processes given kStopGrace to finish the block under way.
  if (stop) runner.StopAll(kStopGrace);
  interrupt.SetWake({});
  FinishRun(options, runner.Records(), view);
  status = runner.EndBatch(stop);
  std::vector<std::string> again;
  // Every port whose device did not reach kDone goes into the rerun command, whether it failed,
  // was stopped or never started.
  for (const auto& d : runner.Devices())
    if (d.phase != DevicePhase::kDone) again.push_back(d.port);
  if (!again.empty() && !options.rerunWords.empty())
    view.Rerun(RerunCommand(options.rerunWords, again));
  return status;
}

}  // namespace t42rm::cli
