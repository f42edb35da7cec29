// t42rm-sim: plays the T42RM on one end of a serial line for one upgrade.
// First stdout line: "port: PATH" (the end the client opens); last: the
// verdict. Exit 0 on a positive verdict, 1 otherwise, 2 on usage errors.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "platform/console.h"
#include "common/clock.h"
#include "platform/output_file.h"
#include "platform/library_search.h"
#include "platform/serial_device.h"
#include "sim/device_simulator.h"
#include "sim/own_line.h"

namespace {

using t42rm::sim::SimResult;

int Ms(double seconds) { return seconds < 0 ? -1 : static_cast<int>(std::lround(seconds * 1000)); }

int Finish(SimResult& r) {
  std::cout << r.Summary() << std::endl;
  return r.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  t42rm::RestrictLibrarySearch();  // before anything loads a library
  // Ctrl-C and termination requests cancel the conversation. The watcher comes
  // before any thread exists, so that every thread leaves the signals to it.
  std::mutex runningMutex;  // the simulator is not destroyed under a Cancel
  t42rm::sim::DeviceSimulator* running = nullptr;
  t42rm::InterruptWatcher signals([&](int) {
    std::lock_guard lock(runningMutex);
    if (running) running->Cancel();
  });

  // Named here: the usage line shows the program's name, not the path it was run by.
  CLI::App app{"Plays the T42RM device for one upgrade on a pseudo-terminal (default) or a serial port.",
               "t42rm-sim"};
  std::string port, save;
  t42rm::UpgradeMode mode = 0;
  bool query = false, bootStart = false, verbose = false, resume = false, controlBytes = false;
  double timeoutS = 60, replyTimeoutS = 10, silenceS = -1;
  int repeatBlock = -1, corruptBlock = -1, corruptTimes = 1;
  int chatterAfter = -1, chatterGapMs = 50;
  int garbage = 2, badEndMark = 2, split = 2, twoInOne = 2, unknownCode = 2, purgeErrors = 2;
  int restartAfter = -1, silentAfter = -1, hangUpAfter = -1, hangUpDuring = -1, slowLine = 0;

  app.add_option("--port", port, "Serial device to open instead of a new pseudo-terminal")
      ->type_name("PATH");
  app.add_option("--save", save, "Write the received CRC region to FILE")->type_name("FILE");
  app.add_option("--mode", mode, "Refuse a start frame of another mode")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, int>{{"firmware", t42rm::kModeFirmware},
                                     {"boot", t42rm::kModeBootAndFirmware},
                                     {"module", t42rm::kModeModule},
                                     {"channel", t42rm::kModeChannel}},
          CLI::ignore_case));
  app.add_flag("--query", query, "Send DevUpgradeQuery before the start answer");
  app.add_flag("--boot-start", bootStart, "Send DevBootStart before the start answer");
  app.add_flag("--control-bytes", controlBytes,
               "Put XON, XOFF, ^C, CR and LF in the frame bytes the client does not examine");
  app.add_option("--timeout", timeoutS, "Seconds to wait for the start frame (default 60)")
      ->check(CLI::PositiveNumber);
  app.add_option("--reply-timeout", replyTimeoutS, "Seconds to wait for each answer (default 10)")
      ->check(CLI::PositiveNumber);
  app.add_option("--repeat-block", repeatBlock, "Ask for block K once more (pretend a CRC mismatch)")
      ->check(CLI::NonNegativeNumber);
  auto* corrupt = app.add_option("--corrupt-block", corruptBlock, "Pretend block K fails its CRC")
                      ->check(CLI::NonNegativeNumber);
  app.add_option("--corrupt-times", corruptTimes, "... N times in a row (default 1)")
      ->check(CLI::PositiveNumber)
      ->needs(corrupt);

  // Frame faults take the device frame number, counted from 1 (default 2:
  // the first DevNextBlock, or the DevCrcRequest of a one-block image).
  auto* garbageOpt = app.add_flag("--garbage{2}", garbage, "Garbage bytes before frame N (--garbage=N)");
  auto* badEndOpt = app.add_option("--bad-end-mark", badEndMark, "A frame with a wrong end mark before frame N")
                        ->check(CLI::PositiveNumber);
  auto* splitOpt = app.add_flag("--split{2}", split, "Frame N in two writes, 5 + 7 bytes 30 ms apart");
  auto* twoOpt = app.add_flag("--two-in-one{2}", twoInOne, "A DevUpgradeQuery and frame N in one write");
  auto* unknownOpt = app.add_flag("--unknown-code{2}", unknownCode, "A frame of code 0x1002 before frame N");
  auto* purgeOpt = app.add_flag("--purge-errors{2}", purgeErrors, "Eleven unknown-code frames before frame N");
  app.add_option("--restart-after", restartAfter, "Send the start answer again after block K")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--silent-after", silentAfter, "Stop answering after block K")->check(CLI::NonNegativeNumber);
  app.add_option("--silence", silenceS, "How long --silent-after stays silent, seconds (default: until stopped)")
      ->check(CLI::PositiveNumber);
  app.add_flag("--resume-after-silence", resume, "Go on with the upgrade once the silence is over");
  app.add_option("--hangup-after", hangUpAfter, "Close the line after block K")->check(CLI::NonNegativeNumber);
  app.add_option("--chatter-after", chatterAfter,
                 "After block K send only unknown-code frames, without end")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--chatter-gap", chatterGapMs, "MS between the frames of --chatter-after (default 50)")
      ->check(CLI::PositiveNumber);
  app.add_option("--hangup-during", hangUpDuring,
                 "Close the line after the first 1 KiB of data block K")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--slow-line", slowLine, "Write device bytes one at a time, MS apart")
      ->check(CLI::PositiveNumber);
  int powerOnAfter = -1, units = 1;
  std::string announce = "query";
  std::vector<int> faultyUnits;
  app.add_option("--power-on-after", powerOnAfter,
                 "Off (silent, deaf) for MS, then announce itself and wait for the start frame")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--announce", announce,
                 "At power-on send query (DevUpgradeQuery, default), boot (DevBootStart) or none")
      ->check(CLI::IsMember({"query", "boot", "none"}));
  auto* unitsOpt = app.add_option("--units", units,
                                  "N units in a row on this line: after each upgrade the next is plugged, "
                                  "powered on after --power-on-after MS (default 500)")
                       ->check(CLI::Range(1, 1000000));
  app.add_option("--faulty-units", faultyUnits, "With --units: the faults apply only to these units (from 1)")
      ->delimiter(',')
      ->check(CLI::PositiveNumber)
      ->needs(unitsOpt);
  app.add_flag("--verbose", verbose, "Progress lines on stderr");
  app.footer(
      "Frames count the device's own frames from 1 in the order sent (DevUpgradeQuery, DevBootStart,\n"
      "the start answer, each DevNextBlock, DevCrcRequest); frame faults default to frame 2. Blocks\n"
      "count from 0, the mode's first block. A fault that never gets its frame or block fails the run.\n"
      "Prints 'port: PATH' first and a verdict line last (with --units, one per unit).\n"
      "Exit: 0 positive verdict (of every unit), 1 negative, 2 usage.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  t42rm::sim::SimulatorOptions o;
  o.expectedMode = mode;
  o.startTimeoutMs = Ms(timeoutS);
  o.replyTimeoutMs = Ms(replyTimeoutS);
  o.sendUpgradeQuery = query;
  o.controlBytes = controlBytes;
  o.sendBootStart = bootStart;
  if (chatterAfter >= 0) o.chatterAfterBlock = chatterAfter;
  o.chatterGapMs = chatterGapMs;
  if (repeatBlock >= 0) o.repeatBlocks[repeatBlock] += 1;
  if (corruptBlock >= 0) o.repeatBlocks[corruptBlock] += corruptTimes;
  auto frameFault = [](CLI::Option* opt, int n, std::optional<int>& out) {
    if (opt->count() == 0) return true;
    out = n;
    return n >= 1;
  };
  if (!(frameFault(garbageOpt, garbage, o.garbageBeforeFrame) &&
        frameFault(badEndOpt, badEndMark, o.badEndMarkBeforeFrame) &&
        frameFault(splitOpt, split, o.splitFrame) && frameFault(twoOpt, twoInOne, o.twoInOneFrame) &&
        frameFault(unknownOpt, unknownCode, o.unknownCodeBeforeFrame) &&
        frameFault(purgeOpt, purgeErrors, o.purgeErrorsBeforeFrame))) {
    std::cerr << "frame numbers count from 1\n";
    return 2;
  }
  if (restartAfter >= 0) o.restartAfterBlock = restartAfter;
  if (silentAfter >= 0) o.silentAfterBlock = silentAfter;
  if (hangUpAfter >= 0) o.hangUpAfterBlock = hangUpAfter;
  if (hangUpDuring >= 0) o.hangUpDuringBlock = hangUpDuring;
  o.silenceMs = Ms(silenceS);
  o.resumeAfterSilence = resume;
  o.slowLineGapMs = slowLine;
  if (units > 1 && powerOnAfter < 0) powerOnAfter = 500;
  o.powerOnAfterMs = powerOnAfter;
  o.announceCode = announce == "boot"   ? t42rm::kCodeDevBootStart
                   : announce == "none" ? 0
                                        : t42rm::kCodeDevUpgradeQuery;
  if (verbose)
    o.onProgress = [](std::string_view line) { std::cerr << "t42rm-sim: " << line << std::endl; };

  SimResult failure;
  std::unique_ptr<t42rm::SerialDevice> line;
  t42rm::sim::OwnLine own;
  std::string path = port;
  if (port.empty()) {
    if (!t42rm::sim::OpenOwnLine(own, failure.message)) return Finish(failure);
    line = std::move(own.device);
    path = own.clientPath;
    // From the client's first byte on, its close must reach us as a hang-up.
    // A unit powered on later keeps the line's end held: the station that
    // listens for its announcement closes the line again before the upgrade.
    if (o.powerOnAfterMs < 0) o.onClientActive = [&own] { own.keeper.reset(); };
    // Raw from the start, as a serial line nobody has opened: an announcement
    // that comes before the station listens is then not echoed back.
    else line->ApplySettings(t42rm::LineSettings{});
  } else {
    line = t42rm::CreatePlatformSerialDevice();
    if (!line->Open(port)) {
      failure.message = "cannot open " + port + ": " + line->LastError().Describe();
      return Finish(failure);
    }
    // 115200 8N1 raw. A small board's USB gadget port can stand in for the
    // device: it has no baud rate and keeps its own, which is said once.
    t42rm::LineSettings wanted;
    wanted.speedMayStay = true;
    if (!line->ApplySettings(wanted)) {
      failure.message = "cannot configure " + port + ": " + line->LastError().Describe();
      return Finish(failure);
    }
    t42rm::LineSettings now;
    if (line->GetSettings(now) && now.baudRate != wanted.baudRate)
      std::cerr << "t42rm-sim: " << port << " is not a UART and keeps its own speed ("
                << now.baudRate << " baud); the line has no baud rate, going on" << std::endl;
  }
  std::cout << "port: " << path << std::endl;

  // The units in a row: each a fresh device; only the faulty ones (all when
  // none are named) get the fault options.
  t42rm::sim::SimulatorOptions clean = o;
  clean.repeatBlocks.clear();
  clean.garbageBeforeFrame = clean.badEndMarkBeforeFrame = clean.splitFrame = clean.twoInOneFrame =
      clean.unknownCodeBeforeFrame = clean.purgeErrorsBeforeFrame = std::nullopt;
  clean.restartAfterBlock = clean.silentAfterBlock = clean.hangUpAfterBlock =
      clean.chatterAfterBlock = clean.hangUpDuringBlock = std::nullopt;
  const std::set<int> faulty(faultyUnits.begin(), faultyUnits.end());
  SimResult r;
  bool allOk = true;
  int unit = 1;
  for (;; ++unit) {
    const bool withFaults = faulty.empty() || faulty.count(unit) > 0;
    t42rm::sim::DeviceSimulator sim(*line, t42rm::MonotonicClock(), withFaults ? o : clean);
    {
      std::lock_guard lock(runningMutex);
      running = &sim;
    }
    if (signals.Caught()) sim.Cancel();  // caught before the simulator existed
    r = sim.Run();
    {
      std::lock_guard lock(runningMutex);
      running = nullptr;
    }
    allOk = allOk && r.ok;
    if (unit == units || signals.Caught() || !line->IsOpen()) break;
    std::cout << "unit " << unit << ": " << r.Summary() << std::endl;
  }
  if (units > 1) std::cout << "unit " << unit << ": ";
  if (line->IsOpen()) line->Close();
  if (const int sig = signals.Caught(); sig && !r.ok)
    r.message += " (" + (sig == SIGINT    ? std::string("SIGINT")
                         : sig == SIGTERM ? std::string("SIGTERM")
                                          : "signal " + std::to_string(sig)) +
                 ")";

  if (!save.empty() && r.regionComplete) {
    // Replaces a region saved before, never a file reached through a link.
    t42rm::OutputFileRequest request;
    request.path = save;
    request.how = t42rm::OutputOpen::kReplace;
    std::string why;
    std::FILE* out = t42rm::OpenOutputFile(request, why);
    bool written = out && std::fwrite(r.region.data(), 1, r.region.size(), out) == r.region.size();
    if (out && std::fclose(out) != 0) written = false;
    if (!written) {
      r.ok = false;
      r.message = "cannot write " + save + ": " + (why.empty() ? std::strerror(errno) : why);
    }
  } else if (!save.empty()) {
    std::cerr << "t42rm-sim: nothing saved to " << save << ": the region was not received whole\n";
  }
  const int status = Finish(r);
  return status == 0 && !allOk ? 1 : status;
}
