// The settings of one upgrade that `flash` and every device of a batch or a
// station share, both ways on a command line: registered on each command that
// takes them, and turned into the `flash` command line of a device's process.
//
// A new flash option is a field of FlashSettings, its registration in
// FlashSettingsOptions::AddTo (and its check in Take if it is parsed as text),
// its words in ChildArguments, and a row of the round-trip test.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flash/option_checks.h"
#include "common/upgrade_types.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace t42rm::cli {

struct FlashSettings {
  std::string image;
  std::optional<UpgradeMode> mode;  // none: from the image's extension
  double timeoutSeconds = kDefaultTimeoutSeconds;  // device silence that ends the transfer
  int repeatLimit = kDefaultBlockRepeatLimit;      // repeats of one block served
  bool force = false;       // send an image whose extension contradicts the mode
  std::string trace;        // WriteLog lines to this file ("-": stderr)
  bool traceAppend = false;  // keep the trace file's earlier runs

  bool operator==(const FlashSettings&) const = default;
};

// The help that differs between the commands.
struct FlashOptionHelp {
  std::string silenceEnds;  // what the device's silence ends: "the transfer"
  std::string trace;
  std::string traceAppend;
};

// The options of FlashSettings on one command. The parser fills them as text
// where a value needs a check of its own; Take checks them in plain words.
// Not copied or moved: the parser holds the addresses of its members.
class FlashSettingsOptions {
 public:
  // Called with the name of the next shared option ("--mode", ..., "IMAGE")
  // before it is added: the command adds its own options there, as the help
  // lists options in the order they were added.
  using OwnOptions = std::function<void(std::string_view next)>;

  FlashSettingsOptions() = default;
  FlashSettingsOptions(const FlashSettingsOptions&) = delete;
  FlashSettingsOptions& operator=(const FlashSettingsOptions&) = delete;

  // Adds --mode, --timeout, --repeat-limit, --trace, --trace-append, --force
  // and IMAGE to command, in this order. Once per object.
  void AddTo(CLI::App& command, const FlashOptionHelp& help, const OwnOptions& own = {});
  // After the parse: the settings given, or the usage error of the first
  // value that is wrong (mode, then timeout, then repeat limit).
  std::optional<std::string> Take(FlashSettings& settings) const;

 private:
  FlashSettings given_;
  std::string mode_, timeout_, repeatLimit_;
  const CLI::Option* modeOpt_ = nullptr;
  const CLI::Option* timeoutOpt_ = nullptr;
  const CLI::Option* repeatLimitOpt_ = nullptr;
};

// "firmware|boot|module|channel": --mode's values in its help.
std::string ModeHelp();

// The command line of a device's process: program, then `flash --json --port
// port` with settings, whose trace is that process's own file.
std::vector<std::string> ChildArguments(const std::string& program, const FlashSettings& settings,
                                        const std::string& port);

}  // namespace t42rm::cli
