// Option values and option errors as a user meets them: hostile numbers, slips
// of the keyboard, names the parser does not know.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/flash/option_checks.h"

namespace t42rm::cli {
namespace {

TEST(TimeoutOption, OnlyFiniteSecondsWithinTheLimits) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  // The accepted range is inclusive from 0.1 to 3600: "0.05" and "3600.1" fall outside it. "1e309"
  // overflows to infinity and "1e-400" underflows, so both are refused. Leading spaces, unit
  // suffixes and hex are refused too.
  const Case cases[] = {
      {"30", 30.0},       {"0.1", 0.1},     {"3600", 3600.0},  {"1e3", 1000.0},
      {"2.5", 2.5},       {"0.05", {}},     {"3600.1", {}},    {"0", {}},
      {"-1", {}},         {"nan", {}},      {"NaN", {}},       {"inf", {}},
      {"-inf", {}},       {"infinity", {}}, {"1e309", {}},     {"1e-400", {}},
      {"abc", {}},        {"", {}},         {"30s", {}},       {"0x10", {}},
      {" 30", {}},        {"3e", {}},       {"--5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    const std::optional<double> got = ParseTimeoutSeconds(c.text);
    // ASSERT stops this case before *c.expected is dereferenced when only one side has a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      // A double comparison within a few ULPs, so a parsed "0.1" still matches the literal 0.1.
      EXPECT_DOUBLE_EQ(*got, *c.expected);
    }
  }
  EXPECT_EQ(TimeoutError("abc"), "--timeout: 'abc' is not a number of seconds between 0.1 and 3600");
}

TEST(ModeOption, TheFourNamesInAnyCaseAndAListOtherwise) {
  EXPECT_EQ(ParseModeName("firmware"), kModeFirmware);
  // Matching ignores case, and the user-facing name "boot" maps to kModeBootAndFirmware.
  EXPECT_EQ(ParseModeName("BOOT"), kModeBootAndFirmware);
  EXPECT_EQ(ParseModeName("Module"), kModeModule);
  EXPECT_EQ(ParseModeName("channel"), kModeChannel);
  // Numeric codes, abbreviations and a trailing space are all refused, so only the exact names, in
  // any case, parse.
  for (const char* bad : {"", "1", "3", "fw", "firmware ", "chan"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseModeName(bad).has_value());
  }
  EXPECT_EQ(ModeError("fw"), "--mode: 'fw' is not a mode; use one of firmware, boot, module, channel");
}

TEST(UnknownWords, NearestNameOnlyForASlipOfTheKeyboard) {
  const std::vector<std::string> commands = {"flash", "check", "ports", "demo"};
  struct Case {
    const char* typed;
    const char* message;
  };
  // A suggestion appears only for near misses such as a dropped letter or different case. Distant
  // words like "upgrade" or "x" get the full command list instead.
  const Case cases[] = {
      {"flsh", "unknown command 'flsh'; did you mean 'flash'?"},
      {"FLASH", "unknown command 'FLASH'; did you mean 'flash'?"},
      {"chek", "unknown command 'chek'; did you mean 'check'?"},
      {"port", "unknown command 'port'; did you mean 'ports'?"},
      {"upgrade", "unknown command 'upgrade'; the commands are flash, check, ports, demo"},
      {"x", "unknown command 'x'; the commands are flash, check, ports, demo"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnknownCommandError(c.typed, commands), c.message);

  const std::vector<std::string> options = {"--port", "--mode", "--timeout", "--trace", "--help",
                                            "-h"};
  EXPECT_EQ(UnknownOptionError("flash", "--prot", options),
            "flash: unknown option '--prot'; did you mean '--port'?");
  // With no close option name, the message gives no suggestion and no list.
  EXPECT_EQ(UnknownOptionError("flash", "--bogus", options), "flash: unknown option '--bogus'");
  // An empty command name drops the "flash: " prefix.
  EXPECT_EQ(UnknownOptionError("", "-x", options), "unknown option '-x'");
}

}  // namespace
}  // namespace t42rm::cli
