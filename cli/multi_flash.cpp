/*
 * Runs one batch upgrade of several serial ports at once and splits the port lists it is given.
 * RunMultiFlash prepares the batch, starts one device run per port, pumps events until none is
 * running or a stop is asked, then stops the rest within a grace time and reduces the per-device
 * statuses to a single exit status.
 */
#include "cli/multi_flash.h"

#include <algorithm>

#include "cli/device_runner.h"
#include "cli/exit_status.h"
#include "platform/serial_ports.h"

namespace t42rm::cli {
namespace {

constexpr auto kRedraw = std::chrono::seconds(1);
// Long enough for a device to finish the block under way (about 1.1 s).
constexpr auto kStopGrace = std::chrono::seconds(10);

}  // namespace

// For example, {"A,B", "B,,C"} gives A, B, C: empty pieces and repeats are dropped, and first
// appearances keep their order.
std::vector<std::string> SplitPorts(const std::vector<std::string>& given) {
  std::vector<std::string> ports;
  for (const auto& item : given) {
    size_t start = 0;
    // The <= lets the piece after the last comma be read; start then passes the end.
    while (start <= item.size()) {
      size_t comma = item.find(',', start);
      if (comma == std::string::npos) comma = item.size();
      const std::string port = item.substr(start, comma - start);
      if (!port.empty() && std::find(ports.begin(), ports.end(), port) == ports.end())
        ports.push_back(port);
      start = comma + 1;
    }
  }
  return ports;
}

int RunMultiFlash(const BatchOptions& options, const std::vector<std::string>& ports,
                  BatchView& view, InterruptWatcher& interrupt) {
  RecordFile record;
  int status = kExitDone;
  const auto setup = PrepareBatch(options, view, record, status);
  // PrepareBatch has set status; the summary shows no devices.
  if (!setup) {
    view.Summary({}, Tally{false}, status);
    return status;
  }

  DeviceRunner runner(setup->command, view, &record, setup->image, false);
  // A caught interrupt wakes the runner so Pump returns at once instead of waiting out its
  // deadline.
  interrupt.SetWake([&runner] { runner.Wake(); });
  const std::vector<SerialPortInfo> known = ListSerialPorts();
  for (const auto& port : ports) {
    if (interrupt.Caught()) break;
    runner.Start(port, IdentifyPort(port, known));
  }
  while (runner.Running() > 0 && !StopReason(interrupt, view)) {
    const auto now = std::chrono::steady_clock::now();
    // Without ticks to draw, only device events or the wake end the wait.
    runner.Pump(view.WantsTicks() ? now + kRedraw : now + std::chrono::hours(1));
  }
  const int stop = StopReason(interrupt, view);
  if (stop) runner.StopAll(kStopGrace);
  // The watcher keeps no callback into the runner once this function returns.
  interrupt.SetWake({});

  std::vector<int> statuses;
  for (const auto& d : runner.Devices()) statuses.push_back(d.exitStatus);
  status = BatchExitStatus(statuses);
  // Our own stop is the status, whatever the devices' processes said.
  if (stop && status >= kExitInterruptBase) status = kExitInterruptBase + stop;
  runner.Show();
  view.Summary(runner.Devices(), runner.CurrentTally(false), status);
  return status;
}

}  // namespace t42rm::cli
