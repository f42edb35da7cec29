// The production line's figures, side by side in one run: the wall time of
// eight devices upgraded at once against one alone, and the tool's CPU
// (parent and children together) per device while waiting for silent
// devices and while transferring. The tool runs as a program
// (t42rm-upgrade beside this one); the devices are simulators in this
// process, each on a pseudo-terminal of its own. Then the tool on a terminal
// of its own (the screen redrawn in place): the parent process's own CPU,
// through the whole upgrade and through a run of blank blocks only, and the
// memory (PSS) of the parent and its children per unit. Then the host
// overhead per block from bench_link_overhead. POSIX only.
//
//   bench_production_batch [devices=8] [data-blocks=4] [blank-blocks=12]
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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

// A process's own CPU (not its children's), from /proc: also readable while
// it is a zombie not yet waited for.
double OwnCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (long c; in >> c;) out.push_back(static_cast<pid_t>(c));
  return out;
}

struct TerminalRun {
  double wall = 0;
  double parentCpu = 0;  // the parent process alone
  int exit = -1;
  long parentPssKb = 0;    // at the sample with every unit's process alive and the most memory
  long childrenPssKb = 0;  // the children's, same sample
  bool devicesOk = true;
};

// The tool with its stderr on a terminal of 100 x 40 (the screen view), its
// stdout to /dev/null; the terminal's output is read and dropped.
TerminalRun RunOnTerminal(const std::string& tool, const std::string& image, int n) {
  std::vector<std::unique_ptr<sim::PtyDeviceThread>> units;
  std::vector<std::string> args{tool, "flash"};
  for (int i = 0; i < n; ++i) {
    units.push_back(Unit(true));
    args.insert(args.end(), {"--port", units.back()->port()});
  }
  args.push_back(image);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("posix_openpt");
    std::exit(1);
  }
  const std::string slave = ptsname(master);
  winsize size{40, 100, 0, 0};
  ioctl(master, TIOCSWINSZ, &size);
  std::thread drain([master] {
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });

  TerminalRun r;
  const auto t0 = steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int term = open(slave.c_str(), O_RDWR);  // the controlling terminal
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(term, 2);
    setenv("TERM", "xterm", 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      break;
    const std::vector<pid_t> children = ChildrenOf(pid);
    if (static_cast<int>(children.size()) == n) {
      long childrenKb = 0;
      for (const pid_t c : children) childrenKb += PssKb(c);
      const long parentKb = PssKb(pid);
      if (parentKb + childrenKb > r.parentPssKb + r.childrenPssKb) {
        r.parentPssKb = parentKb;
        r.childrenPssKb = childrenKb;
      }
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
  r.wall = duration<double>(steady_clock::now() - t0).count();
  r.parentCpu = OwnCpuSeconds(pid);  // a zombie still: its own CPU to the end
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(master);
  drain.join();
  for (auto& u : units) r.devicesOk = u->Join().ok && r.devicesOk;
  return r;
}

fs::path WriteImage(const std::string& name, int dataBlocks, int blankBlocks) {
  std::vector<uint8_t> bytes(static_cast<size_t>(dataBlocks + blankBlocks) * kBlockSize, 0xFF);
  for (size_t i = 0; i < static_cast<size_t>(dataBlocks) * kBlockSize; ++i)
    bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  const fs::path image = fs::temp_directory_path() / name;
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return image;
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

  const fs::path image = WriteImage("t42rm-bench-batch.qlu", dataBlocks, blankBlocks);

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

  // On a terminal: the parent redraws the screen about once a second and on
  // every change; its own CPU is the cost of watching the batch.
  // Two devices, not one: one port alone is upgraded in the tool's own process.
  const TerminalRun termTwo = RunOnTerminal(tool, image.string(), std::min(devices, 2));
  const TerminalRun term = RunOnTerminal(tool, image.string(), devices);
  std::printf("on a terminal, %d devices: %.3f s wall (exit %d, devices %s); parent's own CPU "
              "%.2f %% of a core (target < 2 %%)\n",
              devices, term.wall, term.exit, term.devicesOk ? "ok" : "FAILED",
              100.0 * term.parentCpu / term.wall);
  // Long enough (about 12 s) that starting the children is a small part of it.
  const fs::path blank = WriteImage("t42rm-bench-blank.qlu", 0, 200);
  const TerminalRun blankRun = RunOnTerminal(tool, blank.string(), devices);
  std::printf("on a terminal, %d devices, blank blocks only: %.3f s wall (exit %d); parent's own "
              "CPU %.2f %% of a core (target < 2 %%)\n",
              devices, blankRun.wall, blankRun.exit, 100.0 * blankRun.parentCpu / blankRun.wall);
  const double imageKb = static_cast<double>(fs::file_size(image)) / 1024.0;
  std::printf("memory (PSS), every unit's process alive: 2 devices: parent %ld kB + children %ld kB; "
              "%d devices: parent %ld kB + children %ld kB\n",
              termTwo.parentPssKb, termTwo.childrenPssKb, devices, term.parentPssKb,
              term.childrenPssKb);
  if (devices > 2) {
    const double perUnit =
        static_cast<double>(term.parentPssKb + term.childrenPssKb - termTwo.parentPssKb -
                            termTwo.childrenPssKb) /
        (devices - 2);
    std::printf("memory per unit: %.0f kB, %.0f kB beyond the image's %.0f kB (target < 1024 kB)\n",
                perUnit, perUnit - imageKb, imageKb);
  }
  fs::remove(image);
  fs::remove(blank);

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
