// The flash settings on the command line, both ways: what a user gives a
// parent reaches each device's process unchanged, and the timeout's one rule
// holds wherever a value enters.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cli/batch/batch_setup.h"
#include "cli/flash/exit_status.h"
#include "cli/flash/flash_session.h"
#include "cli/flash/flash_settings.h"
#include "cli/flash/image_mode.h"

namespace t42rm::cli {
namespace {

// A `flash` command with the shared options and the ones a device's process
// is also given; what it parsed from words (program name first).
struct Parsed {
  std::optional<std::string> error;
  FlashSettings settings;
  std::vector<std::string> ports;
  bool json = false;
};
// Parses words as a full command line, program name first, and returns the first error met. This
// is either CLI11's parse error or the one Take reports once parsing succeeds, so Take's checks
// run only on a command that parsed.
Parsed ParseFlash(const std::vector<std::string>& words) {
  CLI::App app;
  CLI::App* flash = app.add_subcommand("flash");
  FlashSettingsOptions options;
  Parsed p;
  // AddTo calls back with the name of each shared option before adding it, so --port is added just
  // before --mode and --json just before --force. The device-only options then sit among the
  // shared ones, as in a device's process.
  options.AddTo(*flash, {"the transfer", "trace", "append"}, [&](std::string_view next) {
    if (next == "--mode") flash->add_option("--port", p.ports)->expected(1)->allow_extra_args(false);
    if (next == "--force") flash->add_flag("--json", p.json);
  });
  std::vector<const char*> argv;
  // The pointers point into words, which outlives the parse below.
  for (const std::string& w : words) argv.push_back(w.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    p.error = e.what();
    return p;
  }
  p.error = options.Take(p.settings);
  return p;
}

// Fields in FlashSettings' order: image, mode, seconds of silence, repeat limit, force, trace
// path, trace append. The first case below shows the defaults: 30 seconds and a repeat limit of
// 20.
FlashSettings Settings(std::string image, std::optional<UpgradeMode> mode, double timeout,
                       int repeatLimit, bool force, std::string trace, bool traceAppend) {
  return {std::move(image), mode, timeout, repeatLimit, force, std::move(trace), traceAppend};
}

// Each case is parsed as a parent command, turned into a device's argv by ChildArguments, and
// parsed again. Both parses must give the same settings.
TEST(FlashSettings, EveryOptionSurvivesParentToChildAndBack) {
  struct Case {
    std::vector<std::string> given;  // after `flash --port P`
    FlashSettings expected;
  };
  const Case cases[] = {
      {{"a.qlb"}, Settings("a.qlb", {}, 30, 20, false, "", false)},
      {{"--mode", "channel", "--timeout", "2.5", "--repeat-limit", "3", "--force", "--trace",
        "/tmp/a trace", "--trace-append", "dir with space/ïmage ü.qlu"},
       Settings("dir with space/ïmage ü.qlu", kModeChannel, 2.5, 3, true, "/tmp/a trace", true)},
      // The smallest and the largest values each option takes.
      {{"--mode", "firmware", "--timeout", "0.1", "--repeat-limit", "1", "f.qlb"},
       Settings("f.qlb", kModeFirmware, 0.1, 1, false, "", false)},
      {{"--mode", "BOOT", "--timeout", "3600", "--repeat-limit", "1000", "b.qlb"},
       Settings("b.qlb", kModeBootAndFirmware, 3600, 1000, false, "", false)},
      // Every digit of the seconds reaches the device's process.
      {{"--mode", "module", "--timeout", "0.123456789012345", "m.exx"},
       Settings("m.exx", kModeModule, 0.123456789012345, 20, false, "", false)},
      {{"--timeout", "1e3", "--repeat-limit", "20", "--trace", "Ω/trace ö", "x.qlu"},
       Settings("x.qlu", {}, 1000, 20, false, "Ω/trace ö", false)},
      // Names that look like options.
      {{"--force", "--", "-odd name.exx"}, Settings("-odd name.exx", {}, 30, 20, true, "", false)},
      {{"--", "--force"}, Settings("--force", {}, 30, 20, false, "", false)},
  };
  // A port with a space and a non-ASCII letter, so quoting and encoding must survive the round
  // trip.
  const std::string port = "/dev/serial/by-id/usb-FTDI Ω-if00";
  for (const Case& c : cases) {
    std::vector<std::string> parent{"t42rm-upgrade", "flash", "--port", port};
    parent.insert(parent.end(), c.given.begin(), c.given.end());
    SCOPED_TRACE(::testing::PrintToString(parent));
    const Parsed given = ParseFlash(parent);
    ASSERT_FALSE(given.error) << *given.error;
    EXPECT_EQ(given.settings, c.expected);

    // The first word is the program path given here; the rest are the options the device's process
    // is run with.
    const std::vector<std::string> childArgv = ChildArguments("/opt/t42rm-upgrade", given.settings, port);
    SCOPED_TRACE(::testing::PrintToString(childArgv));
    std::vector<std::string> child = childArgv;
    // The path is replaced by the name only for parsing; the check on the last line still sees the
    // given path.
    child.front() = "t42rm-upgrade";
    const Parsed taken = ParseFlash(child);
    ASSERT_FALSE(taken.error) << *taken.error;
    EXPECT_EQ(taken.settings, c.expected);
    // The child must get exactly the one port and --json on top of the parent's settings.
    EXPECT_EQ(taken.ports, std::vector<std::string>{port});
    EXPECT_TRUE(taken.json);
    EXPECT_EQ(childArgv.front(), "/opt/t42rm-upgrade");
  }
}

// Each case has more than one bad value, and only the first is reported. Mode is checked before
// timeout (fw with 0), and timeout before repeat limit (0.09 with 0).
TEST(FlashSettings, WrongValuesAreRefusedInTheirOrder) {
  struct Case {
    std::vector<std::string> given;
    const char* error;
  };
  const Case cases[] = {
      {{"--mode", "fw", "--timeout", "0", "x.qlb"},
       "--mode: 'fw' is not a mode; use one of firmware, boot, module, channel"},
      {{"--timeout", "0.09", "--repeat-limit", "0", "x.qlb"},
       "--timeout: '0.09' is not a number of seconds between 0.1 and 3600"},
      {{"--timeout", "3600.001", "x.qlb"},
       "--timeout: '3600.001' is not a number of seconds between 0.1 and 3600"},
      {{"--repeat-limit", "1001", "x.qlb"},
       "--repeat-limit: '1001' is not a whole number between 1 and 1000"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"t42rm-upgrade", "flash"};
    words.insert(words.end(), c.given.begin(), c.given.end());
    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_EQ(ParseFlash(words).error, c.error);
  }
}

// Keeps every note a batch prints and ignores the summary.
class NoteView final : public BatchView {
 public:
  void Note(const std::string& text) override { notes.push_back(text); }
  void Summary(const std::vector<DeviceState>&, const Tally&, int) override {}
  std::vector<std::string> notes;
};

// Keeps the outcome the session ends with, so a failed check can print its message.
class EndView final : public ProgressView {
 public:
  void End(const Outcome& o, const ProgressMeter*) override { outcome = o; }
  Outcome outcome;
};

// One rule for the seconds of silence, at its edges, wherever a value enters:
// the option, a batch given settings in code, a single session.
TEST(TimeoutRule, SameEdgesForTheOptionTheBatchAndTheSession) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    bool valid;
  };
  // nextafter gives the closest double just below 0.1 and just above 3600. Each edge is therefore
  // checked one step past the bound.
  const Case cases[] = {
      {0.1, true},          {3600, true},
      {30, true},           {std::nextafter(0.1, 0.0), false},
      {std::nextafter(3600.0, inf), false},
      {0, false},           {-1, false},
      {1e7, false},         {inf, false},
      {std::nan(""), false},
  };
  for (const Case& c : cases) {
    // Hexfloat shows the exact bits, which decimal printing would round to 0.1 or 3600.
    SCOPED_TRACE(::testing::Message() << std::hexfloat << c.seconds);
    EXPECT_EQ(IsValidTimeoutSeconds(c.seconds), c.valid);
    // Only finite values go through the option's text form, and TimeoutText must keep enough
    // digits for the edge cases to parse back on the same side of the bound.
    if (std::isfinite(c.seconds)) {
      EXPECT_EQ(ParseTimeoutSeconds(TimeoutText(c.seconds)).has_value(), c.valid);
    }

    // A refused timeout stops before anything else; an accepted one goes on
    // to the image, which does not exist.
    FlashSettings s;
    s.image = "/nonexistent/t42rm/x.qlu";
    s.timeoutSeconds = c.seconds;
    // The image path does not exist. A valid timeout therefore fails later, on the image, while an
    // invalid one must fail first with the usage status.
    const int expected = c.valid ? kExitImageRefused : kExitUsage;

    BatchOptions batch;
    batch.flash = s;
    batch.program = "/bin/true";
    NoteView notes;
    RecordFile record;
    int status = -1;
    // PrepareBatch returns false both ways; only the status it sets tells which check stopped it.
    EXPECT_FALSE(PrepareBatch(batch, notes, record, status));
    EXPECT_EQ(status, expected) << ::testing::PrintToString(notes.notes);

    EndView end;
    EXPECT_EQ(RunFlash("COM1", s, end, [] { return 0; }), expected) << end.outcome.message;
  }
}

// 5000 is out of range. The batch's note is the option's own TimeoutError text with the program
// name in front.
TEST(TimeoutRule, TheBatchSaysWhatTheOptionSays) {
  BatchOptions batch;
  batch.flash.image = "x.qlu";
  batch.flash.timeoutSeconds = 5000;
  NoteView notes;
  RecordFile record;
  int status = -1;
  EXPECT_FALSE(PrepareBatch(batch, notes, record, status));
  EXPECT_EQ(notes.notes, std::vector<std::string>{"t42rm-upgrade: " + TimeoutError("5000")});
}

// The words each mode has wherever a person meets them.
TEST(ModeWords, NamesExtensionsAndTheirOwnMessage) {
  // Name, parse and extension must map one to one for every entry in kModeWords.
  for (const ModeWords& w : kModeWords) {
    SCOPED_TRACE(std::string(w.name));
    EXPECT_EQ(ParseModeName(w.name), w.mode);
    EXPECT_EQ(std::string(ModeName(w.mode)), w.name);
    EXPECT_EQ(std::string(ExtensionOfMode(w.mode)), w.extension);
  }
  // Values outside the table give "unknown" and an empty extension rather than failing.
  EXPECT_STREQ(ModeName(0), "unknown");
  EXPECT_STREQ(ExtensionOfMode(7), "");
  // Extensions match without regard to case. Where two modes share .qlb, the first one in the
  // table wins.
  EXPECT_EQ(ModeOfExtension("a.QLB"), kModeFirmware) << "the first mode of an extension";
  EXPECT_EQ(ModeOfExtension("a.exx"), kModeModule);
  EXPECT_EQ(ModeOfExtension("a.qlu"), kModeChannel);
  // A name that is only a dot and letters counts as a hidden file, not as an extension.
  EXPECT_EQ(ModeOfExtension(".qlb"), std::nullopt) << "a hidden file's name, no extension";
  // With no mode given and an extension no mode has, the error lists every known extension and
  // asks for --mode.
  EXPECT_EQ(ChooseMode("x.bin", {}, false).error,
            "cannot tell the upgrade mode from the extension '.bin' of x.bin (.qlb firmware, "
            ".exx module, .qlu channel): give --mode");
  EXPECT_EQ(ModeHelp(), "firmware|boot|module|channel");
}

}  // namespace
}  // namespace t42rm::cli
