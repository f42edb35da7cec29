// t42rm-upgrade: upgrades a T42RM over a serial line from the command line.
//   flash --port PORT [--port PORT...|--ports A,B] [--mode M] [--timeout S]
//         [--trace FILE [--trace-append]] [--log FILE] [--summary FILE] [--station-id ID]
//         [--operator NAME] [--serial PORT=SN]... [--quiet|--json] [--force]
//         [--retries N] [--jobs N] [--slot-label PORT=LABEL...] IMAGE
//   station [--ports-matching PATTERN [--fixed] | --port PORT...] [--mode M] [--timeout S]
//           [--trace FILE [--trace-append]] [--log FILE] [--summary FILE] [--station-id ID]
//           [--operator NAME] [--serial PORT=SN]... [--quiet|--json] [--force]
//           [--retries N] [--jobs N] [--slot-label PORT=LABEL...] IMAGE
//   check [--mode M] [--force] IMAGE
//   ports
//   demo [--mode M] [--trace FILE [--trace-append]] [--quiet|--json]
// Exit statuses: cli/flash/exit_status.h.
#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch/batch_limits.h"
#include "cli/batch/batch_view.h"
#include "cli/commands/commands.h"
#include "cli/commands/demo.h"
#include "cli/flash/exit_status.h"
#include "cli/batch/fixed_station.h"
#include "cli/flash/flash_session.h"
#include "cli/flash/flash_settings.h"
#include "cli/flash/image_mode.h"
#include "cli/batch/multi_flash.h"
#include "cli/flash/option_checks.h"
#include "platform/console.h"
#include "cli/batch/rerun_command.h"
#include "cli/batch/station.h"
#include "cli/flash/stop_reason.h"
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
  return !r.stationId.empty() || !r.operatorName.empty() ||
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

// The options of a batch and a station shift beyond the flash options.
void AddBatchLimitOptions(CLI::App* cmd, BatchLimitTexts& texts) {
  cmd->add_option("--retries", texts.retries,
                  "Tries more for a unit that went silent or was lost, 0 to " +
                      std::to_string(kMaxRetries) + " (default 0); never for a refused image")
      ->option_text("N");
  cmd->add_option("--jobs", texts.jobs, "Units upgraded at once at most; the rest wait their turn")
      ->option_text("N");
  cmd->add_option("--slot-label", texts.slotLabels, "Show PORT as LABEL on the screen and in the record; may repeat")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->option_text("PORT=LABEL");
}

}  // namespace

int main(int argc, char** argv) {
  RestrictLibrarySearch();  // before anything loads a library
  UseFinestTimerSlack();  // before any thread: they inherit it
  // Named here: the usage lines show the program's name, not the path it was run by.
  CLI::App app{"Upgrades a T42RM device over an RS-232 line (115200 8N1).", "t42rm-upgrade"};
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText());

  FlashSettingsOptions flashOptions;
  bool quiet = false, json = false;
  CLI::App* flashCmd = app.add_subcommand("flash", "Upgrade the device on PORT with IMAGE");
  // Two lists: one variable for both options would keep only the last option's values.
  std::vector<std::string> flashPortValues, flashPortsValues;
  std::string flashLog;
  RecordSettings flashRecord;
  CLI::Option* portOpt = nullptr;
  CLI::Option* portsOpt = nullptr;
  flashOptions.AddTo(
      *flashCmd,
      {"the transfer", "Write every protocol log line to FILE ('-': stderr)",
       "Add to the trace FILE, keeping earlier runs"},
      [&](std::string_view next) {
        if (next == "--mode") {
          portOpt =
              flashCmd
                  ->add_option("--port", flashPortValues,
                               std::string("Serial device, e.g. ") + ExamplePortName() +
                                   "; may repeat")
                  ->expected(1)
                  ->allow_extra_args(false)  // one port per --port: `--port A B IMAGE` is a mistake
                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                  ->option_text("PORT");
          portsOpt =
              flashCmd
                  ->add_option("--ports", flashPortsValues, "Several serial devices at once: A,B,C")
                  ->expected(1)
                  ->allow_extra_args(false)
                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                  ->option_text("A,B,...");
          flashCmd->add_option("--log", flashLog, "Append one JSON record per device to FILE")
              ->option_text("FILE");
          AddRecordOptions(flashCmd, flashRecord);
        }
        if (next == "--force") {
          CLI::Option* quietOpt = flashCmd->add_flag("--quiet", quiet, "Print only the final line");
          flashCmd->add_flag("--json", json, "One JSON object per event on stdout")
              ->excludes(quietOpt);
        }
      });
  BatchLimitTexts flashLimits, stationLimits;
  AddBatchLimitOptions(flashCmd, flashLimits);

  FlashSettingsOptions stationOptions;
  BatchOptions station;
  std::string stationPattern;
  bool stationQuiet = false, stationJson = false;
  CLI::App* stationCmd = app.add_subcommand(
      "station", "Bench mode: upgrade every serial port that appears, until Ctrl-C");
  stationOptions.AddTo(
      *stationCmd,
      {"an upgrade", "Write each device's protocol log to FILE.<port>",
       "Add to the trace files, keeping earlier runs"},
      [&](std::string_view next) {
        if (next == "--timeout")
          stationCmd
              ->add_option("--ports-matching", stationPattern,
                           "Only ports whose path or by-id name matches, e.g. "
                           "'/dev/serial/by-id/*FTDI*'")
              ->option_text("PATTERN");
        if (next == "--trace") {
          AddRecordOptions(stationCmd, station.record);
          stationCmd->add_option("--log", station.log, "Append one JSON record per device to FILE")
              ->option_text("FILE");
        }
        if (next == "--force") {
          CLI::Option* quietOpt = stationCmd->add_flag("--quiet", stationQuiet, "Only the tally");
          stationCmd->add_flag("--json", stationJson, "Devices' events as JSON lines on stdout")
              ->excludes(quietOpt);
        }
      });
  // Fixed slots: adapters that stay in the fixture while the units change.
  FixedSlots stationSlots;
  bool stationFixed = false;
  CLI::Option* stationPortOpt =
      stationCmd
          ->add_option("--port", stationSlots.ports,
                       "A fixed slot (repeat for each): its unit starts when it announces itself "
                       "or on the slot's number key")
          ->expected(1)
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
          ->option_text("PORT");
  stationCmd->add_flag("--fixed", stationFixed, "The ports matching --ports-matching are fixed slots")
      ->excludes(stationPortOpt);
  AddBatchLimitOptions(stationCmd, stationLimits);

  std::string checkImage, checkMode;
  bool checkForce = false;
  CLI::App* checkCmd = app.add_subcommand(
      "check", "Check IMAGE offline: what would be sent, and would it be accepted");
  CLI::Option* checkModeOpt =
      checkCmd->add_option("--mode", checkMode, ModeHelp() + " (default: from the extension)")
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
      demoCmd->add_option("--mode", demoMode, ModeHelp() + " (default firmware)")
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
  FlashSettings flash;
  if (*flashCmd || *stationCmd) {
    if (const auto error = (*flashCmd ? flashOptions : stationOptions).Take(flash))
      return UsageError(*error, command);
  }
  std::optional<UpgradeMode> mode;
  if (*checkCmd || *demoCmd) {
    const CLI::Option* modeOpt = *checkCmd ? checkModeOpt : demoModeOpt;
    const std::string& modeText = *checkCmd ? checkMode : demoMode;
    if (*modeOpt) {
      mode = ParseModeName(modeText);
      if (!mode) return UsageError(ModeError(modeText), command);
    }
  }

  Console console = ProcessConsole();

  if (*checkCmd) return RunCheck(checkImage, mode, checkForce, console);
  if (app.got_subcommand("ports")) return RunPorts(console);

  // From here on threads run: the signals are taken by the watcher first.
  InterruptWatcher interrupt;
  auto stopRequested = [&interrupt, &console] {
    return StopReason(interrupt, console.outputClosed->load());
  };
  if (*demoCmd) {
    if (mode) demo.mode = *mode;
    demo.view = demoJson ? ViewKind::kJson : demoQuiet ? ViewKind::kQuiet : ViewKind::kAuto;
    return RunDemo(demo, console, stopRequested, &interrupt);
  }
  const TerminalSize screen{console.columns, [] { return TerminalSizeOf(stderr).rows; }};
  if (*stationCmd) {
    station.flash = flash;
    if (station.flash.trace == "-")
      return UsageError("--trace - (stderr) takes one port; give a file", command);
    if (const auto wrong = ApplyBatchLimits(stationLimits, station)) return UsageError(*wrong, command);
    const auto view = MakeBatchView(stationJson    ? ViewKind::kJson
                                    : stationQuiet ? ViewKind::kQuiet
                                                   : ViewKind::kAuto,
                                    console, screen);
    SystemPortSource ports(stationPattern);
    if (!stationSlots.ports.empty() && !stationPattern.empty())
      return UsageError("--port gives the fixed slots themselves; with --ports-matching, "
                        "give --fixed instead", command);
    if (stationFixed && stationPattern.empty())
      return UsageError("--fixed makes the ports of --ports-matching slots; give the pattern", command);
    if (stationFixed || !stationSlots.ports.empty()) {
      if (stationFixed) stationSlots.pattern = stationPattern;
      const auto keys = OpenConsoleKeys();
      return RunFixedStation(station, stationSlots, ports, *keys, CreatePlatformSerialDevice, *view,
                             interrupt);
    }
    return RunStation(station, stationPattern, ports, *view, interrupt);
  }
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
  BatchOptions batch;
  if (const auto wrong = ApplyBatchLimits(flashLimits, batch)) return UsageError(*wrong, command);
  const bool batchOnly = !flashLimits.retries.empty() || !flashLimits.jobs.empty() ||
                         !flashLimits.slotLabels.empty() || AnyRecordOption(flashRecord);
  if (ports.size() > 1 || !flashLog.empty() || batchOnly) {
    // Each device's process writes a trace of its own.
    if (flash.trace == "-")
      return UsageError("--trace - (stderr) takes one port and no --log; give a file", command);
    batch.flash = flash;
    batch.log = flashLog;
    batch.rerunWords = WithoutPortOptions(args);
    batch.record = flashRecord;
    const auto view = MakeBatchView(json    ? ViewKind::kJson
                                    : quiet ? ViewKind::kQuiet
                                            : ViewKind::kAuto,
                                    console, screen);
    if (!choice.note.empty()) view->Note("t42rm-upgrade: " + choice.note);
    return RunMultiFlash(batch, ports, *view, interrupt);
  }
  const auto view = MakeView(json    ? ViewKind::kJson
                             : quiet ? ViewKind::kQuiet
                                     : ViewKind::kAuto,
                             console);
  if (!choice.note.empty()) view->Note(choice.note);  // the view names the program
  FlashSeams seams;
  seams.watcher = &interrupt;
  return RunFlash(ports.front(), flash, *view, stopRequested, std::move(seams));
}
