/*
 * Connects the flash settings to a CLI11 command in both directions. AddTo binds most fields
 * straight to given_, but it reads mode, timeout and repeat limit as text and keeps their Option
 * pointers. Take runs after the parse: it checks those three in that order and only then copies
 * the result out. ChildArguments writes the settings back as a `flash` command line.
 */
#include "cli/flash/flash_settings.h"

#include <CLI/CLI.hpp>

namespace t42rm::cli {
namespace {

// "(.qlb, .exx, .qlu)": every extension an image may have.
std::string ImageExtensions() {
  // Only rows for which StandsForItsExtension holds are listed, and a comma goes before every
  // entry but the first.
  std::string list;
  for (const ModeWords& w : kModeWords)
    if (StandsForItsExtension(w)) list += (list.empty() ? "" : ", ") + std::string(w.extension);
  return "(" + list + ")";
}

}  // namespace

std::string ModeHelp() { return ModeNameList("|"); }

void FlashSettingsOptions::AddTo(CLI::App& cmd, const FlashOptionHelp& help, const OwnOptions& own) {
  // Runs own before each shared option so the command's own options come first in the help; a
  // default-constructed own is skipped.
  auto next = [&own](std::string_view name) {
    if (own) own(name);
  };
  next("--mode");
  // Read as text into mode_, not as a mode: Take checks it and gives the plain-words error. The
  // pointer lets Take tell whether --mode was given.
  modeOpt_ = cmd.add_option("--mode", mode_, ModeHelp() + " (default: from the extension)")
                 ->option_text("MODE");
  next("--timeout");
  timeoutOpt_ = cmd.add_option("--timeout", timeout_,
                               "Seconds of device silence that end " + help.silenceEnds + ", " +
                                   TimeoutText(kMinTimeoutSeconds) + " to " +
                                   TimeoutText(kMaxTimeoutSeconds) + " (default " +
                                   TimeoutText(kDefaultTimeoutSeconds) + ")")
                    ->option_text("SECONDS");
  next("--repeat-limit");
  repeatLimitOpt_ =
      cmd.add_option("--repeat-limit", repeatLimit_,
                     "Times the device may ask for one block again before the transfer ends, 1 to " +
                         std::to_string(kMaxRepeatLimit) + " (default " +
                         std::to_string(kDefaultBlockRepeatLimit) + ")")
          ->option_text("N");
  next("--trace");
  CLI::Option* trace = cmd.add_option("--trace", given_.trace, help.trace)->option_text("FILE");
  next("--trace-append");
  // With needs(trace), CLI11 rejects --trace-append when --trace is absent.
  cmd.add_flag("--trace-append", given_.traceAppend, help.traceAppend)->needs(trace);
  next("--force");
  cmd.add_flag("--force", given_.force, "Send an image whose extension contradicts the mode");
  next("IMAGE");
  cmd.add_option("IMAGE", given_.image, "Image file " + ImageExtensions())->required();
}

std::optional<std::string> FlashSettingsOptions::Take(FlashSettings& settings) const {
  // Works on a copy so that settings is left unchanged when any value is refused. AddTo must have
  // run first, because the three Option pointers are dereferenced here.
  FlashSettings s = given_;
  if (*modeOpt_) {
    s.mode = ParseModeName(mode_);
    if (!s.mode) return ModeError(mode_);
  }
  if (*timeoutOpt_) {
    const std::optional<double> seconds = ParseTimeoutSeconds(timeout_);
    if (!seconds) return TimeoutError(timeout_);
    s.timeoutSeconds = *seconds;
  }
  if (*repeatLimitOpt_) {
    const std::optional<int> limit = ParseRepeatLimit(repeatLimit_);
    if (!limit) return RepeatLimitError(repeatLimit_);
    s.repeatLimit = *limit;
  }
  settings = std::move(s);
  return std::nullopt;
}

std::vector<std::string> ChildArguments(const std::string& program, const FlashSettings& s,
                                        const std::string& port) {
  // --json and --timeout are always written, and --repeat-limit only off its default. Example:
  // defaults, image "a.qlb" and port "COM3" give {program, "flash", "--json", "--port", "COM3",
  // "--timeout", "30", "--", "a.qlb"}.
  std::vector<std::string> argv{program, "flash", "--json", "--port", port};
  if (s.mode) {
    argv.push_back("--mode");
    argv.push_back(ModeName(*s.mode));
  }
  argv.push_back("--timeout");
  argv.push_back(TimeoutText(s.timeoutSeconds));
  if (s.repeatLimit != kDefaultBlockRepeatLimit) {
    argv.push_back("--repeat-limit");
    argv.push_back(std::to_string(s.repeatLimit));
  }
  if (s.force) argv.push_back("--force");
  if (!s.trace.empty()) {
    argv.push_back("--trace");
    argv.push_back(s.trace);
    // Written only inside the trace branch, matching the needs() rule that AddTo sets.
    if (s.traceAppend) argv.push_back("--trace-append");
  }
  // After "--": an image name that starts with a dash is still the image.
  argv.push_back("--");
  argv.push_back(s.image);
  return argv;
}

}  // namespace t42rm::cli
