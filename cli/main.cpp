// t42rm-upgrade: upgrades a T42RM over a serial line from the command line.
//   flash --port PORT [--port PORT...|--ports A,B] [--mode M] [--timeout S]
//         [--trace FILE [--trace-append]] [--log FILE] [--summary FILE] [--station-id ID]
//         [--operator NAME] [--slot-label PORT=LABEL]... [--serial PORT=SN]...
//         [--quiet|--json] [--force] IMAGE
//   station [--ports-matching PATTERN] [--mode M] [--timeout S] [--trace FILE]
//           [--log FILE] [--summary FILE] [--station-id ID] [--operator NAME]
//           [--slot-label PORT=LABEL]... [--serial PORT=SN]... [--quiet|--json] [--force] IMAGE
//   check [--mode M] [--force] IMAGE
//   ports
//   demo [--mode M] [--trace FILE [--trace-append]] [--quiet|--json]
// Exit statuses: cli/exit_status.h.
#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch_view.h"
#include "cli/commands.h"
#include "cli/demo.h"
#include "cli/exit_status.h"
#include "cli/flash_session.h"
#include "cli/image_mode.h"
#include "cli/multi_flash.h"
#include "cli/option_checks.h"
#include "cli/os_console.h"
#include "cli/station.h"
#include "cli/terminal_size.h"
#include "common/visible_text.h"
#include "platform/library_search.h"
#include "platform/timer_slack.h"
#include "platform/serial_ports.h"

#ifndef T42RM_VERSION
#define T42RM_VERSION "unknown"
#endif
#ifndef T42RM_REVISION
#define T42RM_REVISION ""
#endif

using namespace t42rm;
using namespace t42rm::cli;

namespace {

constexpr const char* kModeHelp = "firmware|boot|module|channel";

std::string VersionText() {
  std::string text = std::string("t42rm-upgrade ") + T42RM_VERSION;
  if (*T42RM_REVISION) text += std::string(" (revision ") + T42RM_REVISION + ")";
  return text;
}

int UsageError(const std::string& message, const std::string& command) {
  // It may quote a file name a shell pattern picked up: shown, never obeyed.
  std::fprintf(stderr, "t42rm-upgrade: %s\n", VisibleText(message).c_str());
  std::fprintf(stderr, "Run 't42rm-upgrade %s--help' for more information.\n",
               command.empty() ? "" : (command + " ").c_str());
  return kExitUsage;
}

// The record's own options, the same for flash and station.
void AddRecordOptions(CLI::App* cmd, RecordSettings& r) {
  cmd->add_option("--station-id", r.stationId, "This bench's name, in every record")
      ->option_text("ID");
  cmd->add_option("--operator", r.operatorName, "Who runs the bench, in every record")
      ->option_text("NAME");
  cmd->add_option("--slot-label", r.slotLabels, "A slot's label in the record; may repeat")
      ->option_text("PORT=LABEL")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("--serial", r.serials, "The serial of the unit on PORT; may repeat")
      ->option_text("PORT=SN")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("--summary", r.summary,
                  "At the end, every unit as CSV to FILE and as JSON beside it")
      ->option_text("FILE");
  r.toolVersion = T42RM_VERSION;
}

bool AnyRecordOption(const RecordSettings& r) {
  return !r.stationId.empty() || !r.operatorName.empty() || !r.slotLabels.empty() ||
         !r.serials.empty() || !r.summary.empty();
}

std::vector<std::string> OptionNames(const CLI::App* cmd) {
  std::vector<std::string> names;
  for (const CLI::Option* opt : cmd->get_options()) {
    for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
    for (const std::string& n : opt->get_snames()) names.push_back("-" + n);
  }
  return names;
}

// Finds what the parser would report less plainly: a command that does not
// exist, an option the command does not have (the parser names the first
// missing required option instead), and an option whose value is missing at
// the end of the line. Returns the message, or nothing.
std::optional<std::string> FindUnknownWords(CLI::App& app, int argc, char** argv,
                                            std::string& command) {
  std::vector<std::string> commands;
  for (const CLI::App* sub : app.get_subcommands({})) commands.push_back(sub->get_name());
  int i = 1;
  // Options of the program itself (--help, --version) come before the command.
  while (i < argc && argv[i][0] == '-') {
    const std::string word = argv[i];
    if (!app.get_option_no_throw(word.substr(0, word.find('='))))
      return UnknownOptionError("", word, OptionNames(&app));
    ++i;
  }
  if (i >= argc) return std::nullopt;  // the parser says a command is needed
  CLI::App* cmd = nullptr;
  for (CLI::App* sub : app.get_subcommands({}))
    if (sub->get_name() == argv[i]) cmd = sub;
  if (!cmd) return UnknownCommandError(argv[i], commands);
  command = cmd->get_name();
  for (++i; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word.size() < 2 || word[0] != '-') continue;  // a value or a positional
    const bool joined = word.find('=') != std::string::npos;
    const CLI::Option* opt = cmd->get_option_no_throw(word.substr(0, word.find('=')));
    if (!opt) return UnknownOptionError(command, word, OptionNames(cmd));
    if (!joined && opt->get_type_size() > 0) {
      // Its value may start with '-'; it must be there at all.
      if (i + 1 >= argc && opt->get_expected_min() > 0) {
        const std::string what = opt->get_option_text();
        return word + " needs a value" + (what.empty() ? "" : " (" + what + ")");
      }
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  RestrictLibrarySearch();  // before anything loads a library
  UseFinestTimerSlack();  // before any thread: they inherit it
  CLI::App app{"Upgrades a T42RM device over an RS-232 line (115200 8N1)."};
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText());

  FlashOptions flash;
  std::string flashMode, flashTimeout;
  bool quiet = false, json = false;
  CLI::App* flashCmd = app.add_subcommand("flash", "Upgrade the device on PORT with IMAGE");
  // Two lists: one variable for both options would keep only the last option's values.
  std::vector<std::string> flashPortValues, flashPortsValues;
  std::string flashLog;
  CLI::Option* portOpt =
  flashCmd
      ->add_option("--port", flashPortValues,
                   std::string("Serial device, e.g. ") + ExamplePortName() + "; may repeat")
      ->expected(1)
      ->allow_extra_args(false)  // one port per --port: `--port A B IMAGE` is a mistake
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->option_text("PORT");
  CLI::Option* portsOpt =
      flashCmd->add_option("--ports", flashPortsValues, "Several serial devices at once: A,B,C")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->option_text("A,B,...");
  flashCmd->add_option("--log", flashLog, "Append one JSON record per device to FILE")
      ->option_text("FILE");
  RecordSettings flashRecord;
  AddRecordOptions(flashCmd, flashRecord);
  CLI::Option* flashModeOpt =
      flashCmd->add_option("--mode", flashMode, std::string(kModeHelp) + " (default: from the extension)")
          ->option_text("MODE");
  CLI::Option* timeoutOpt =
      flashCmd
          ->add_option("--timeout", flashTimeout,
                       "Seconds of device silence that end the transfer, 0.1 to 3600 (default 30)")
          ->option_text("SECONDS");
  std::string flashRepeatLimit, stationRepeatLimit;
  const std::string repeatHelp =
      "Times the device may ask for one block again before the transfer ends, 1 to " +
      std::to_string(kMaxRepeatLimit) + " (default " + std::to_string(kDefaultBlockRepeatLimit) + ")";
  CLI::Option* flashRepeatOpt =
      flashCmd->add_option("--repeat-limit", flashRepeatLimit, repeatHelp)->option_text("N");
  CLI::Option* flashTraceOpt =
      flashCmd->add_option("--trace", flash.trace,
                           "Write every protocol log line to FILE ('-': stderr)")
          ->option_text("FILE");
  flashCmd->add_flag("--trace-append", flash.traceAppend, "Add to the trace FILE, keeping earlier runs")
      ->needs(flashTraceOpt);
  CLI::Option* quietOpt = flashCmd->add_flag("--quiet", quiet, "Print only the final line");
  flashCmd->add_flag("--json", json, "One JSON object per event on stdout")->excludes(quietOpt);
  flashCmd->add_flag("--force", flash.force, "Send an image whose extension contradicts the mode");
  flashCmd->add_option("IMAGE", flash.image, "Image file (.qlb, .exx, .qlu)")->required();

  BatchOptions station;
  std::string stationPattern, stationMode, stationTimeout;
  bool stationQuiet = false, stationJson = false;
  CLI::App* stationCmd = app.add_subcommand(
      "station", "Bench mode: upgrade every serial port that appears, until Ctrl-C");
  CLI::Option* stationModeOpt =
      stationCmd
          ->add_option("--mode", stationMode,
                       std::string(kModeHelp) + " (default: from the extension)")
          ->option_text("MODE");
  stationCmd
      ->add_option("--ports-matching", stationPattern,
                   "Only ports whose path or by-id name matches, e.g. '/dev/serial/by-id/*FTDI*'")
      ->option_text("PATTERN");
  CLI::Option* stationTimeoutOpt =
      stationCmd
          ->add_option("--timeout", stationTimeout,
                       "Seconds of device silence that end an upgrade, 0.1 to 3600 (default 30)")
          ->option_text("SECONDS");
  CLI::Option* stationRepeatOpt =
      stationCmd->add_option("--repeat-limit", stationRepeatLimit, repeatHelp)->option_text("N");
  AddRecordOptions(stationCmd, station.record);
  stationCmd->add_option("--log", station.log, "Append one JSON record per device to FILE")
      ->option_text("FILE");
  CLI::Option* stationTraceOpt =
      stationCmd
          ->add_option("--trace", station.trace, "Write each device's protocol log to FILE.<port>")
          ->option_text("FILE");
  stationCmd
      ->add_flag("--trace-append", station.traceAppend, "Add to the trace files, keeping earlier runs")
      ->needs(stationTraceOpt);
  CLI::Option* stationQuietOpt = stationCmd->add_flag("--quiet", stationQuiet, "Only the tally");
  stationCmd->add_flag("--json", stationJson, "Devices' events as JSON lines on stdout")
      ->excludes(stationQuietOpt);
  stationCmd->add_flag("--force", station.force, "Send an image whose extension contradicts the mode");
  stationCmd->add_option("IMAGE", station.image, "Image file (.qlb, .exx, .qlu)")->required();

  std::string checkImage, checkMode;
  bool checkForce = false;
  CLI::App* checkCmd = app.add_subcommand(
      "check", "Check IMAGE offline: what would be sent, and would it be accepted");
  CLI::Option* checkModeOpt =
      checkCmd->add_option("--mode", checkMode, std::string(kModeHelp) + " (default: from the extension)")
          ->option_text("MODE");
  checkCmd->add_flag("--force", checkForce, "Accept an extension that contradicts the mode");
  checkCmd->add_option("IMAGE", checkImage, "Image file")->required();

  app.add_subcommand("ports", "List the serial devices of this machine");

  DemoOptions demo;
  std::string demoMode;
  bool demoQuiet = false, demoJson = false;
  CLI::App* demoCmd = app.add_subcommand(
      "demo", "Upgrade a simulated device (in this process, no hardware) with a sample image");
  CLI::Option* demoModeOpt =
      demoCmd->add_option("--mode", demoMode, std::string(kModeHelp) + " (default firmware)")
          ->option_text("MODE");
  CLI::Option* demoTraceOpt =
      demoCmd->add_option("--trace", demo.trace, "Write every protocol log line to FILE ('-': stderr)")
          ->option_text("FILE");
  demoCmd->add_flag("--trace-append", demo.traceAppend, "Add to the trace FILE, keeping earlier runs")
      ->needs(demoTraceOpt);
  CLI::Option* demoQuietOpt = demoCmd->add_flag("--quiet", demoQuiet, "Print only the final lines");
  demoCmd->add_flag("--json", demoJson, "One JSON object per event on stdout")
      ->excludes(demoQuietOpt);

  // File names in the program's own text (UTF-8 on Windows).
  std::vector<std::string> args = ProgramArguments(argc, argv);
  std::vector<char*> argPointers;
  for (std::string& a : args) argPointers.push_back(a.data());
  const int count = static_cast<int>(argPointers.size());
  std::string command;
  if (const auto unknown = FindUnknownWords(app, count, argPointers.data(), command))
    return UsageError(*unknown, command);
  try {
    app.parse(count, argPointers.data());
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e) == 0 ? kExitDone : kExitUsage;
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e) == 0 ? kExitDone : kExitUsage;
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e) == 0 ? kExitDone : kExitUsage;
  } catch (const CLI::ParseError& e) {
    if (dynamic_cast<const CLI::RequiredError*>(&e) && command.empty())
      return UsageError("no command given; the commands are flash, station, check, ports, demo",
                        command);
    return UsageError(e.what(), command);
  }

  // Option values the parser takes as text, checked here in plain words.
  auto modeOf = [](const CLI::Option* opt, const std::string& text,
                   std::optional<UpgradeMode>& mode) {
    if (!*opt) return true;
    mode = ParseModeName(text);
    return mode.has_value();
  };
  std::optional<UpgradeMode> mode;
  const CLI::Option* modeOpt = *flashCmd     ? flashModeOpt
                              : *stationCmd ? stationModeOpt
                              : *checkCmd   ? checkModeOpt
                                            : demoModeOpt;
  const std::string& modeText = *flashCmd     ? flashMode
                                : *stationCmd ? stationMode
                                : *checkCmd   ? checkMode
                                              : demoMode;
  if (!modeOf(modeOpt, modeText, mode)) return UsageError(ModeError(modeText), command);
  const CLI::Option* givenTimeout = *stationCmd ? stationTimeoutOpt : timeoutOpt;
  const std::string& timeoutText = *stationCmd ? stationTimeout : flashTimeout;
  if (*givenTimeout) {
    const std::optional<double> seconds = ParseTimeoutSeconds(timeoutText);
    if (!seconds) return UsageError(TimeoutError(timeoutText), command);
    flash.timeoutSeconds = station.timeoutSeconds = *seconds;
  }

  const CLI::Option* givenRepeat = *stationCmd ? stationRepeatOpt : flashRepeatOpt;
  const std::string& repeatText = *stationCmd ? stationRepeatLimit : flashRepeatLimit;
  if (*givenRepeat) {
    const std::optional<int> limit = ParseRepeatLimit(repeatText);
    if (!limit) return UsageError(RepeatLimitError(repeatText), command);
    flash.repeatLimit = station.repeatLimit = *limit;
  }

  Console console = ProcessConsole();

  if (*checkCmd) return RunCheck(checkImage, mode, checkForce, console);
  if (app.got_subcommand("ports")) return RunPorts(console);

  // From here on threads run: the signals are taken by the watcher first.
  InterruptWatcher interrupt;
  auto stopRequested = [&interrupt, &console] {
    if (const int sig = interrupt.Caught()) return sig;
    return console.outputClosed->load() ? kSignalOutputClosed : 0;
  };
  if (*demoCmd) {
    if (mode) demo.mode = *mode;
    demo.view = demoJson ? ViewKind::kJson : demoQuiet ? ViewKind::kQuiet : ViewKind::kAuto;
    return RunDemo(demo, console, stopRequested, &interrupt);
  }
  const TerminalSize screen{console.columns, [] { return TerminalRows(stderr); }};
  if (*stationCmd) {
    station.mode = mode;
    if (station.trace == "-")
      return UsageError("--trace - (stderr) takes one port; give a file", command);
    const auto view = MakeBatchView(stationJson    ? ViewKind::kJson
                                    : stationQuiet ? ViewKind::kQuiet
                                                   : ViewKind::kAuto,
                                    console, screen);
    SystemPortSource ports(stationPattern);
    return RunStation(station, stationPattern, ports, *view, interrupt);
  }
  flash.mode = mode;
  // Every --port and --ports value, in the order given.
  std::vector<std::string> givenPorts;
  size_t nextPort = 0, nextPorts = 0;
  for (const CLI::Option* opt : flashCmd->parse_order()) {
    if (opt == portOpt && nextPort < flashPortValues.size())
      givenPorts.push_back(flashPortValues[nextPort++]);
    if (opt == portsOpt && nextPorts < flashPortsValues.size())
      givenPorts.push_back(flashPortsValues[nextPorts++]);
  }
  givenPorts.insert(givenPorts.end(), flashPortValues.begin() + static_cast<std::ptrdiff_t>(nextPort),
                    flashPortValues.end());
  givenPorts.insert(givenPorts.end(),
                    flashPortsValues.begin() + static_cast<std::ptrdiff_t>(nextPorts),
                    flashPortsValues.end());
  const PortChoice choice = ChoosePorts(givenPorts, PortDevice);
  const std::vector<std::string>& ports = choice.ports;
  if (ports.empty()) return UsageError("flash needs --port PORT (or --ports A,B)", command);
  // `--port --timeout 3`: the port was left out and an option taken for it.
  for (const std::string& port : ports)
    if (port.size() > 1 && port[0] == '-' &&
        flashCmd->get_option_no_throw(port.substr(0, port.find('='))))
      return UsageError("--port: '" + port + "' is an option, not a port; give the port after --port",
                        command);
  if (ports.size() > 1 || !flashLog.empty() || AnyRecordOption(flashRecord)) {
    // Each device's process writes a trace of its own.
    if (flash.trace == "-")
      return UsageError("--trace - (stderr) takes one port and no --log; give a file", command);
    BatchOptions batch;
    batch.image = flash.image;
    batch.mode = flash.mode;
    batch.timeoutSeconds = flash.timeoutSeconds;
    batch.repeatLimit = flash.repeatLimit;
    batch.force = flash.force;
    batch.trace = flash.trace;
    batch.traceAppend = flash.traceAppend;
    batch.log = flashLog;
    batch.record = flashRecord;
    const auto view = MakeBatchView(json    ? ViewKind::kJson
                                    : quiet ? ViewKind::kQuiet
                                            : ViewKind::kAuto,
                                    console, screen);
    if (!choice.note.empty()) view->Note("t42rm-upgrade: " + choice.note);
    return RunMultiFlash(batch, ports, *view, interrupt);
  }
  flash.port = ports.front();
  const auto view = MakeView(json    ? ViewKind::kJson
                             : quiet ? ViewKind::kQuiet
                                     : ViewKind::kAuto,
                             console);
  if (!choice.note.empty()) view->Note(choice.note);  // the view names the program
  FlashSeams seams;
  seams.watcher = &interrupt;
  return RunFlash(flash, *view, stopRequested, std::move(seams));
}
