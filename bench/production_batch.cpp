// The production line's figures, side by side in one run: the wall time of
// eight devices upgraded at once against one alone, and the tool's CPU
// (parent and children together) per device while waiting for silent
// devices and while transferring. The tool runs as a program
// (t42rm-upgrade beside this one); the devices are simulators in this
// process, each on a pseudo-terminal of its own. Then the host overhead per
// block from bench_link_overhead.
//
//   bench_production_batch [devices=8] [data-blocks=4] [blank-blocks=12]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_processes.h"
#include "platform/cpu_time.h"
#include "sim/device_simulator.h"
#include "sim/posix/pty_device_thread.h"

using namespace t42rm;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// One simulated unit of channel data on a fresh pseudo-terminal, in a
// thread; a silent one is a line that nobody reads.
std::unique_ptr<sim::PtyDeviceThread> Unit(bool answers) {
  sim::SimulatorOptions o;
  o.expectedMode = kModeChannel;
  return std::make_unique<sim::PtyDeviceThread>(
      answers ? std::optional<sim::SimulatorOptions>(o) : std::nullopt);
}
struct Run {
  double wall = 0;
  double cpu = 0;  // the tool's processes, all of them
  int exit = -1;
  bool devicesOk = true;
};

// Runs the tool on n fresh units and waits for it.
Run RunTool(const std::string& tool, const std::string& image, int n, bool answer,
            const std::vector<std::string>& extra) {
  std::vector<std::unique_ptr<sim::PtyDeviceThread>> units;
  std::vector<std::string> argv{tool, "flash", "--quiet"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  for (int i = 0; i < n; ++i) {
    units.push_back(Unit(answer));
    argv.insert(argv.end(), {"--port", units.back()->port()});
  }
  argv.push_back(image);

  Run r;
  const double cpu0 = EndedChildrenCpuSeconds();
  const auto t0 = steady_clock::now();
  ChildProcesses child;
  OsError err;
  if (child.Start(argv, err) < 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", tool.c_str(), err.Describe().c_str());
    std::exit(1);
  }
  while (child.Running() > 0)
    for (const auto& o : child.Wait(steady_clock::now() + hours(1)))
      if (o.kind == ChildOutput::Kind::kExited) r.exit = o.exitCode;
  r.wall = duration<double>(steady_clock::now() - t0).count();
  r.cpu = EndedChildrenCpuSeconds() - cpu0;
  if (answer)
    for (auto& u : units) r.devicesOk = u->Join().ok && r.devicesOk;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int devices = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  const int dataBlocks = argc > 2 ? std::max(0, std::atoi(argv[2])) : 4;
  const int blankBlocks = argc > 3 ? std::max(0, std::atoi(argv[3])) : 12;
  const std::string tool =
      (fs::path(SelfExecutablePath()).parent_path() / "t42rm-upgrade").string();
  if (!fs::exists(tool)) {
    std::fprintf(stderr, "t42rm-upgrade not found beside this program: %s\n", tool.c_str());
    return 1;
  }

  std::vector<uint8_t> bytes(static_cast<size_t>(dataBlocks + blankBlocks) * kBlockSize, 0xFF);
  for (size_t i = 0; i < static_cast<size_t>(dataBlocks) * kBlockSize; ++i)
    bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  const fs::path image = fs::temp_directory_path() / "t42rm-bench-batch.qlu";
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  std::printf("image: %d data blocks, %d blank; %d devices\n", dataBlocks, blankBlocks, devices);
  const Run one = RunTool(tool, image.string(), 1, true, {});
  const Run many = RunTool(tool, image.string(), devices, true, {});
  std::printf("one device alone:     %.3f s wall (exit %d, device %s)\n", one.wall, one.exit,
              one.devicesOk ? "ok" : "FAILED");
  std::printf("%d devices at once:    %.3f s wall (exit %d, devices %s)\n", devices, many.wall,
              many.exit, many.devicesOk ? "ok" : "FAILED");
  std::printf("batch / one:          %.4f (target <= 1.03)\n", many.wall / one.wall);
  std::printf("CPU while transferring, start-up included: %.3f %% of a core per device "
              "(target <= 1 %%); one device alone: %.3f %%\n",
              100.0 * many.cpu / many.wall / devices, 100.0 * one.cpu / one.wall);

  // Silent devices: the same batch waited out for two timeouts; the
  // difference is the cost of waiting alone, without the start-up.
  const int shortS = 3, longS = 13;
  const Run quick = RunTool(tool, image.string(), devices, false, {"--timeout", std::to_string(shortS)});
  const Run slow = RunTool(tool, image.string(), devices, false, {"--timeout", std::to_string(longS)});
  const double idle = (slow.cpu - quick.cpu) / (slow.wall - quick.wall) / devices;
  std::printf("CPU while waiting for %d silent devices: %.4f %% of a core per device "
              "(target <= 0.05 %%; exits %d and %d)\n",
              devices, 100.0 * std::max(0.0, idle), quick.exit, slow.exit);
  fs::remove(image);

  // The host overhead per block, with the plain sleeps' overshoot beside it,
  // from the link benchmark beside this program, so that one run prints every
  // figure of the production line.
  const std::string link =
      (fs::path(SelfExecutablePath()).parent_path() / "bench_link_overhead").string();
  if (!fs::exists(link)) {
    std::printf("host overhead per block: bench_link_overhead not built\n");
    return 0;
  }
  ChildProcesses child;
  OsError err;
  if (child.Start({link, "10", "40", "2"}, err) < 0) {
    std::printf("host overhead per block: cannot start %s: %s\n", link.c_str(),
                err.Describe().c_str());
    return 0;
  }
  while (child.Running() > 0)
    for (const auto& o : child.Wait(steady_clock::now() + hours(1)))
      if (o.kind == ChildOutput::Kind::kOutLine) std::printf("%s\n", o.text.c_str());
  return 0;
}
