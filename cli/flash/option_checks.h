// The checks of option values and the plain-words messages for a command line
// the parser cannot use. Pure functions; main.cpp wires them to the parser.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/upgrade_types.h"

namespace t42rm::cli {

// The device silence that ends a transfer. One rule for the option, the
// batch that passes it on and the session that waits.
inline constexpr double kMinTimeoutSeconds = 0.1;
inline constexpr double kMaxTimeoutSeconds = 3600;
inline constexpr double kDefaultTimeoutSeconds = 30;

// Within the limits above; false for nan and inf.
bool IsValidTimeoutSeconds(double seconds);
// A decimal number of seconds that IsValidTimeoutSeconds accepts; none for
// text, nan, inf, out-of-range or overflowing values.
std::optional<double> ParseTimeoutSeconds(std::string_view text);
// "--timeout: 'abc' is not a number of seconds between 0.1 and 3600"
std::string TimeoutError(std::string_view text);
// The shortest decimal text that ParseTimeoutSeconds reads back as seconds.
std::string TimeoutText(double seconds);

inline constexpr int kMaxRepeatLimit = 1000;

// A whole number of repeats of one block, 1 to kMaxRepeatLimit; none otherwise.
std::optional<int> ParseRepeatLimit(std::string_view text);
// "--repeat-limit: 'x' is not a whole number between 1 and 1000"
std::string RepeatLimitError(std::string_view text);

// The mode of a name ("firmware", "boot", "module", "channel", any case).
std::optional<UpgradeMode> ParseModeName(std::string_view text);
// "--mode: 'foo' is not a mode; use one of firmware, boot, module, channel"
std::string ModeError(std::string_view text);
// The mode names joined by separator: "firmware|boot|module|channel".
std::string ModeNameList(std::string_view separator);

// The candidate closest to typed by edit distance, if it is close enough to
// be a slip of the keyboard (at most 2 edits, and fewer than half the letters).
std::optional<std::string> NearestName(std::string_view typed,
                                       std::span<const std::string> candidates);

// "unknown command 'flsh'; did you mean 'flash'?" (the question only when a
// command is near enough).
std::string UnknownCommandError(std::string_view typed, std::span<const std::string> commands);
// "flash: unknown option '--bogus'" with "; did you mean '--port'?" when near;
// an empty command: an option of the program itself.
std::string UnknownOptionError(std::string_view command, std::string_view typed,
                               std::span<const std::string> options);

}  // namespace t42rm::cli
