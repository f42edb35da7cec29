// t42rm-upgrade without a device: the command line, images refused before
// anything goes on the wire, ports that cannot be opened, and `check`.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "common/upgrade_types.h"
#include "tests/cli/cli_test_support.h"

namespace t42rm::clitest {
namespace {

// The binary under test, named by the T42RM_UPGRADE_BIN macro; Tool puts it in front of every
// argument list, so each test runs the real program as a separate process and sees only its exit
// status and output.
const std::string kTool = T42RM_UPGRADE_BIN;
// A port path that does not exist: a run that gets past its checks fails on opening it with exit
// 3, so tests that must stop earlier also check that no "cannot open" message appears.
const std::string kNoPort = "/dev/t42rm-no-such-port";

// Collects the exit status and both streams into one text for assertion messages, so a failing
// expectation shows everything the tool printed.
std::string Describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// Takes the arguments by value, so inserting the binary's path in front never changes the caller's
// vector.
ProcessResult Tool(std::vector<std::string> args) {
  args.insert(args.begin(), kTool);
  return RunProcess(args, 30);
}

// A well-formed .qlb made by QlbFromStaged from two blocks of staged content with data in block 0;
// its stored CRC-32 matches, which is why BadCrcQlb and BootBadCrcCheck corrupt a copy to get a
// mismatch.
Bytes GoodQlb() { return QlbFromStaged(BlankWithData(2 * kBlockSize, {0})); }

// Every malformed command line must exit 1 with something on stderr, while --help on each of the
// four subcommands exits 0 with a Usage line on stdout.
TEST(CommandLine, UsageErrorsExit1AndHelpExits0) {
  TempDir dir;
  // The image exists, so these failures can come only from the command line and not from a missing
  // file.
  WriteFile(dir / "c.qlu", Bytes(100, 1));
  // Paths are written as dir / name and become strings on POSIX; the cases cover no command, an
  // unknown command, a missing --port, a missing image, a bad --mode, a zero --timeout, --quiet
  // together with --json, and check without an image.
  const std::vector<std::vector<std::string>> bad{
      {},
      {"frobnicate"},
      {"flash", dir / "c.qlu"},      // no --port
      {"flash", "--port", kNoPort},  // no image
      {"flash", "--port", kNoPort, "--mode", "bogus", dir / "c.qlu"},
      {"flash", "--port", kNoPort, "--timeout", "0", dir / "c.qlu"},
      {"flash", "--port", kNoPort, "--quiet", "--json", dir / "c.qlu"},
      {"check"},
  };
  // Only the status and a non-empty stderr are checked here; the exact wording is checked in
  // OptionErrorsSayWhatIsWrongInPlainWords.
  for (const auto& args : bad) {
    const ProcessResult r = Tool(args);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_FALSE(r.err.empty());
  }
  for (const char* cmd : {"flash", "check", "ports", "demo"}) {
    const ProcessResult r = Tool({cmd, "--help"});
    EXPECT_EQ(r.exitCode, 0) << cmd;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << cmd;
  }
}

// The usage lines name the program, not the build folder it was run from.
TEST(CommandLine, UsageLinesNameTheProgramNotItsPath) {
  // Each case carries its whole argv, binary included, because one case runs the simulator's
  // binary rather than t42rm-upgrade.
  struct Case {
    std::vector<std::string> argv;
    const char* usage;
  };
  // The binaries are started by their full paths, so a usage line copied from argv[0] would show
  // that path instead of the bare program name.
  const Case cases[] = {
      {{T42RM_UPGRADE_BIN, "--help"}, "Usage: t42rm-upgrade [OPTIONS] SUBCOMMAND\n"},
      {{T42RM_UPGRADE_BIN, "flash", "--help"}, "Usage: t42rm-upgrade flash [OPTIONS] IMAGE\n"},
      {{T42RM_UPGRADE_BIN, "station", "--help"}, "Usage: t42rm-upgrade station [OPTIONS] IMAGE\n"},
      {{T42RM_SIM_BIN, "--help"}, "Usage: t42rm-sim [OPTIONS]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usage);
    const ProcessResult r = RunProcess(c.argv, 30);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find(c.usage), std::string::npos) << r.out;
    // "Usage: /" would appear if the absolute path reached the usage line.
    EXPECT_EQ(r.out.find("Usage: /"), std::string::npos) << r.out;
  }
}

// Each mistake gets one line that names it, and nothing reaches a port.
TEST(CommandLine, OptionErrorsSayWhatIsWrongInPlainWords) {
  TempDir dir;
  WriteFile(dir / "c.qlu", Bytes(100, 1));
  const std::string image = dir / "c.qlu";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Shared ending of every --timeout error; each loop case puts its rejected value between the
  // quote and this tail.
  const std::string timeoutTail = "' is not a number of seconds between 0.1 and 3600";
  // Each message must be the very start of stderr after the "t42rm-upgrade: " prefix, so any extra
  // or reordered line before it fails the case.
  std::vector<Case> cases = {
      {{"flsh", image}, "unknown command 'flsh'; did you mean 'flash'?"},
      {{"upgrade"}, "unknown command 'upgrade'; the commands are flash, station, check, ports, demo"},
      {{}, "no command given; the commands are flash, station, check, ports, demo"},
      {{"flash", "--bogus", "x", image}, "flash: unknown option '--bogus'"},
      {{"flash", "--prot", kNoPort, image}, "flash: unknown option '--prot'; did you mean '--port'?"},
      {{"--verison"}, "unknown option '--verison'; did you mean '--version'?"},
      {{"flash", "--port", kNoPort, "--mode", "fw", image},
       "--mode: 'fw' is not a mode; use one of firmware, boot, module, channel"},
      {{"check", "--mode", "2", image},
       "--mode: '2' is not a mode; use one of firmware, boot, module, channel"},
      {{"flash", "--port", kNoPort, "--trace-append", image}, "--trace-append requires --trace"},
      // The port left out: the next option is not taken for one.
      {{"flash", "--port", "--quiet", image},
       "--port: '--quiet' is an option, not a port; give the port after --port"},
      // An option's value missing at the end of the line.
      {{"flash", image, "--port"}, "--port needs a value (PORT)"},
      {{"flash", "--port", kNoPort, image, "--timeout"}, "--timeout needs a value (SECONDS)"},
      {{"check", image, "--mode"}, "--mode needs a value (MODE)"},
      // One port per --port: a second word is the image, the image an extra.
      {{"flash", "--port", kNoPort, kNoPort, image},
       "The following argument was not expected: " + image},
  };
  // Values that are not finite numbers or lie outside 0.1 to 3600 seconds: "1e309" overflows a
  // double to infinity, "0.05" is below the lower limit, "3600.1" above the upper, and "" is no
  // number at all.
  for (const char* t : {"nan", "inf", "-1", "1e309", "abc", "0.05", "3600.1", "0", ""})
    cases.push_back({{"flash", "--port", kNoPort, "--timeout", t, image},
                     std::string("--timeout: '") + t + timeoutTail});
  // Each rejected --repeat-limit value is tried for both flash and station; "99999999999" is
  // larger than a 32-bit int can hold and "2.5" is not whole.
  for (const char* n : {"0", "-1", "1001", "99999999999", "2.5", "nan", "abc", ""})
    for (const char* command : {"flash", "station"})
      cases.push_back({{command, "--port", kNoPort, "--repeat-limit", n, image},
                       std::string("--repeat-limit: '") + n +
                           "' is not a whole number between 1 and 1000"});
  // Station cases are built with --port like flash ones; erasing elements 1 and 2 drops "--port"
  // and kNoPort, so {"station","--port",port,"--repeat-limit",n,image} becomes
  // {"station","--repeat-limit",n,image}.
  for (Case& c : cases)
    if (!c.args.empty() && c.args[0] == "station") c.args.erase(c.args.begin() + 1, c.args.begin() + 3);
  // rfind(prefix, 0) == 0 is a starts-with test on stderr, and the absent "cannot open" shows the
  // run stopped before any port was touched.
  for (const Case& c : cases) {
    const ProcessResult r = Tool(c.args);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.err.rfind("t42rm-upgrade: " + c.message + "\n", 0), 0u) << Describe(r);
    EXPECT_EQ(r.err.find("cannot open"), std::string::npos) << Describe(r);
  }
  // Values at the limits are taken: the run gets as far as the port.
  for (const char* t : {"0.1", "3600", "2.5"}) {
    const ProcessResult r = Tool({"flash", "--port", kNoPort, "--timeout", t, image});
    EXPECT_EQ(r.exitCode, 3) << t << "\n" << Describe(r);
  }
  // 1 and 1000 are the inclusive limits named in the rejection message, so both must reach the
  // port.
  for (const char* n : {"1", "1000"}) {
    const ProcessResult r = Tool({"flash", "--port", kNoPort, "--repeat-limit", n, image});
    EXPECT_EQ(r.exitCode, 3) << n << "\n" << Describe(r);
  }
  // A value that starts with '-' is a value, not an unknown option.
  const ProcessResult dashPort = Tool({"flash", "--port", "-x", image});
  // "-x" is taken as the port's name, so the run fails on opening it with exit 3 and not as an
  // unknown option with exit 1.
  EXPECT_EQ(dashPort.exitCode, 3) << Describe(dashPort);
}

// regex_match must match the whole of stdout, trailing newline included; the revision part, a hex
// hash with an optional "-dirty", may be absent entirely.
TEST(CommandLine, VersionIsTheProjectsWithTheRevisionWhenKnown) {
  const ProcessResult r = Tool({"--version"});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(t42rm-upgrade 1\.1\.0\.1( \(revision [0-9a-f]+(-dirty)?\))?\n)")))
      << r.out;
}

// write prepares the test's temporary folder before the run; message need only occur somewhere in
// stderr.
struct RefusedCase {
  const char* name;
  std::function<void(const TempDir&)> write;
  std::vector<std::string> args;  // "@name": the file of that name in the test's folder
  std::string message;
};
// Lets googletest print a failing parameter by its case name instead of dumping the struct's
// bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Refused before the port is opened: the port does not exist, yet the exit
// status is 2, not 3.
class RefusedImage : public ::testing::TestWithParam<RefusedCase> {};

// Exit 2 together with the absence of "cannot open" shows the image was judged before the port was
// opened.
TEST_P(RefusedImage, Exit2BeforeOpeningThePort) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  c.write(dir);
  std::vector<std::string> args{"flash", "--port", kNoPort};
  // An argument such as "@bad.qlb" becomes the path of bad.qlb inside the temporary folder;
  // "--mode", "/dev/zero" and the like pass unchanged.
  for (const auto& a : c.args) args.push_back(a[0] == '@' ? dir / a.substr(1) : a);
  const ProcessResult r = Tool(args);
  ASSERT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cannot open " + kNoPort), std::string::npos);
}

// The stored CRC-32 is the last four bytes, least significant first, so flipping bit 7 of the last
// byte changes the stored value's top bit and nothing else.
Bytes BadCrcQlb() {
  Bytes b = GoodQlb();
  b.back() ^= 0x80;
  return b;
}

// Rebuilds the exact text the tool prints for BadCrcQlb: the stored value read back from the
// trailer, the computed one over every byte before it.
std::string BadCrcMessage() {
  const Bytes b = BadCrcQlb();
  // The last byte is cast before shifting by 24, since a promoted int shifted into bit 31 would
  // overflow for byte values of 0x80 and above.
  const uint32_t stored = b[b.size() - 4] | b[b.size() - 3] << 8 | b[b.size() - 2] << 16 |
                          static_cast<uint32_t>(b[b.size() - 1]) << 24;
  return "stored CRC-32 does not match the image (stored " + Hex32(stored) + ", computed " +
         Hex32(Crc(b, 0, b.size() - 4)) + ")";
}

// The name generator makes each case's name part of the test name, e.g.
// Images/RefusedImage.Exit2BeforeOpeningThePort/NamedPipe.
INSTANTIATE_TEST_SUITE_P(
    Images, RefusedImage,
    ::testing::Values(RefusedCase{"QlbCrcMismatch",
                                  [](const TempDir& d) { WriteFile(d / "bad.qlb", BadCrcQlb()); },
                                  {"@bad.qlb"},
                                  BadCrcMessage()},
                      RefusedCase{"BootQlbCrcMismatch",
                                  [](const TempDir& d) { WriteFile(d / "bad.qlb", BadCrcQlb()); },
                                  {"--mode", "boot", "@bad.qlb"},
                                  "stored CRC-32 does not match"},
                      RefusedCase{"ChannelFileInFirmwareMode",
                                  [](const TempDir& d) { WriteFile(d / "c.qlu", Bytes(100, 1)); },
                                  {"--mode", "firmware", "@c.qlu"},
                                  "firmware mode expects a .qlb image"},
                      RefusedCase{"QlbInModuleMode",
                                  [](const TempDir& d) { WriteFile(d / "f.qlb", GoodQlb()); },
                                  {"--mode", "module", "@f.qlb"},
                                  "module mode expects a .exx image"},
                      RefusedCase{"UnknownExtension",
                                  [](const TempDir& d) { WriteFile(d / "f.bin", GoodQlb()); },
                                  {"@f.bin"},
                                  "cannot tell the upgrade mode"},
                      RefusedCase{"MissingFile",
                                  [](const TempDir&) {},
                                  {"@missing.qlb"},
                                  "image file cannot be read (No such file or directory)"},
                      RefusedCase{"TooShortQlb",
                                  [](const TempDir& d) { WriteFile(d / "s.qlb", Bytes(40, 1)); },
                                  {"@s.qlb"},
                                  "firmware image shorter than its header and trailer"},
                      RefusedCase{"EmptyChannel",
                                  [](const TempDir& d) { WriteFile(d / "e.qlu", Bytes{}); },
                                  {"@e.qlu"},
                                  "no byte of the image would be sent"},
                      // 168 bytes: firmware mode would send 192 blocks of zeros.
                      RefusedCase{"FirmwarePayloadEndingBefore0x20000",
                                  [](const TempDir& d) {
                                    WriteFile(d / "tiny.qlb", QlbFromStaged(Bytes(168, 1)));
                                  },
                                  {"@tiny.qlb"},
                                  "no byte of the image would be sent (the 100-byte payload "
                                  "ends before offset 0x20000"},
                      // Opening a pipe with no writer would block for ever.
                      RefusedCase{"NamedPipe",
                                  [](const TempDir& d) {
                                    // Mode 0600 keeps the pipe private; ASSERT_EQ is allowed
                                    // inside this lambda because it returns void.
                                    ASSERT_EQ(::mkfifo((d / "pipe.qlu").c_str(), 0600), 0);
                                  },
                                  {"@pipe.qlu"},
                                  "not a regular file"},
                      RefusedCase{"CharacterDevice",
                                  [](const TempDir&) {},
                                  {"--mode", "channel", "--force", "/dev/zero"},
                                  "/dev/zero is a character device"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused image with --json gives exactly one stdout line, which a separate python3 process must
// be able to parse and index by field name.
TEST(RefusedImageJson, FailureIsOneJsonObjectWithTheExitStatus) {
  TempDir dir;
  WriteFile(dir / "bad.qlb", BadCrcQlb());
  const ProcessResult r = Tool({"flash", "--port", kNoPort, "--json", dir / "bad.qlb"});
  ASSERT_EQ(r.exitCode, 2);
  ASSERT_EQ(r.OutLines().size(), 1u) << r.out;
  // The JSON line is passed as argv[1], so the shell never interprets it, and python3 prints
  // event, exit and message separated by single spaces.
  const ProcessResult py = RunProcess(
      {"/usr/bin/env", "python3", "-c",
       "import json,sys; o=json.loads(sys.argv[1]); print(o['event'], o['exit'], o['message'])",
       r.OutLines()[0]});
  ASSERT_EQ(py.exitCode, 0) << py.err;
  // The message joins the refusal's kind, the image path and the same CRC text that BadCrcMessage
  // builds.
  EXPECT_EQ(py.out, "failed 2 image refused: " + (dir / "bad.qlb") + ": " + BadCrcMessage() + "\n");
}

// --force lets a .exx file go out in channel mode: exit 3 shows it got as far as the port, and
// stderr notes that the contradiction was overridden.
TEST(Force, LetsAContradictingExtensionThroughToThePort) {
  TempDir dir;
  WriteFile(dir / "chan.exx", Bytes(100, 1));
  const ProcessResult r =
      Tool({"flash", "--port", kNoPort, "--mode", "channel", "--force", dir / "chan.exx"});
  EXPECT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_NE(r.err.find("(sent anyway: --force)"), std::string::npos) << r.err;
}

struct PortCase {
  std::string port;
  std::string message;
};

// Three ways to fail opening: a path that does not exist, /dev/null, which opens but is not a
// serial device, and a folder, for which only the "cannot open" prefix is fixed.
TEST(PortFailures, Exit3SayingWhy) {
  TempDir dir;
  WriteFile(dir / "c.qlu", Bytes(100, 1));
  const PortCase cases[] = {
      {kNoPort, "cannot open " + kNoPort + ": no such device"},
      {"/dev/null", "cannot open /dev/null: not a serial device"},
      {dir.path().string(), "cannot open " + dir.path().string()},  // a folder
  };
  for (const PortCase& c : cases) {
    const ProcessResult r = Tool({"flash", "--port", c.port, dir / "c.qlu"});
    EXPECT_EQ(r.exitCode, 3) << Describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// The advice follows the device's access: joining its group helps only when
// the group may read and write it, and joining root's group is never advised.
TEST(PortFailures, PermissionDeniedAdviceFollowsTheDevicesAccess) {
  TempDir dir;
  WriteFile(dir / "c.qlu", Bytes(100, 1));
  // args[3] is the port slot, filled with each case's file before its run.
  std::vector<std::string> args = {kTool, "flash", "--port", "", dir / "c.qlu"};
  // Stays -1 unless the test runs as root; it is passed to RunProcess as the user to run the tool
  // as.
  int runAs = -1;
  if (::geteuid() == 0) {
    // Root opens anything: the tool then runs as nobody, from a copy in the
    // open temporary folder, since the build tree may be closed to others.
    runAs = 65534;
    // The copy is made executable by all with 0755, so the unprivileged user can start it.
    args[0] = dir / "t42rm-upgrade";
    std::filesystem::copy_file(kTool, args[0]);
    ASSERT_EQ(::chmod(args[0].c_str(), 0755), 0);
  }
  struct Case {
    const char* name;
    mode_t mode;
    bool toDialout;  // root only: give the device to group dialout
    std::string expected;
    bool suggestsJoining;
  };
  // Mode 0 denies every non-root user, and the tool never runs as root here, so this case holds in
  // both branches.
  std::vector<Case> cases = {
      {"no access", 0, false, "permission denied; nobody may read and write it", false},
  };
  // getgrnam returns null where no dialout group exists; the dialout case is then left out rather
  // than failing.
  const group* dialout = ::getgrnam("dialout");
  // The owner cases expect 'root' as the owner's name, which holds only when root created the
  // file, so they run only when the test does.
  if (runAs >= 0) {
    cases.push_back({"owner only", 0600, false,
                     "permission denied; only its owner 'root' may read and write it", false});
    cases.push_back({"root's group", 0660, false,
                     "only its owner 'root' and members of group 'root' may read and write it",
                     false});
    if (dialout)
      cases.push_back({"dialout may", 0660, true,
                       "permission denied; the device belongs to group 'dialout', whose members "
                       "may use it: add your user to it (sudo usermod -aG dialout $USER)",
                       true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file from the mode in decimal and the name's first letter: 0600 gives
    // "tty-384o", 0660 gives "tty-432r" and "tty-432d", 0 gives "tty-0n".
    const std::string port = dir / (std::string("tty-") + std::to_string(c.mode) + c.name[0]);
    WriteFile(port, {});
    if (c.toDialout) {
      // Only root may hand a file to another group; toDialout is set only in the root-only case,
      // where dialout is known to be non-null.
      ASSERT_EQ(::chown(port.c_str(), 0, dialout->gr_gid), 0);
    }
    ASSERT_EQ(::chmod(port.c_str(), c.mode), 0);
    args[3] = port;
    const ProcessResult r = RunProcess(args, 30, runAs);
    ASSERT_EQ(r.exitCode, 3) << Describe(r);
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    // The usermod advice must appear exactly when the case expects joining to help, and never
    // otherwise.
    EXPECT_EQ(r.err.find("usermod") != std::string::npos, c.suggestsJoining) << r.err;
    // Checked in every case, so no device state can lead to advice to join root's group.
    EXPECT_EQ(r.err.find("-aG root"), std::string::npos) << r.err;
  }
}

// A trace file that cannot be created is caught before the port is opened and counts as a usage
// error, exit 1, not a port failure, exit 3.
TEST(Trace, UnwritableTraceFileIsAUsageError) {
  TempDir dir;
  WriteFile(dir / "c.qlu", Bytes(100, 1));
  const ProcessResult r =
      Tool({"flash", "--port", kNoPort, "--trace", dir / "no/such/dir/t.txt", dir / "c.qlu"});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.err.find("cannot write the trace file"), std::string::npos) << r.err;
}

// Names planted where the trace and the record go, and outputs that are the
// image: refused before anything is written, the file behind them unchanged.
TEST(Trace, OutputsThatWouldOverwriteOtherFilesAreRefused) {
  TempDir dir;
  const Bytes image = Bytes(100, 1);
  const Bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
  WriteFile(dir / "c.qlu", image);
  WriteFile(dir / "victim", precious);
  // link points at victim; writing a trace or record through it would overwrite victim's contents.
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
  // image-link points at the image, so the tool must find the image even through a link and with
  // --trace-append.
  ASSERT_EQ(::symlink((dir / "c.qlu").c_str(), (dir / "image-link").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string img = dir / "c.qlu";
  const std::vector<Case> cases = {
      {{"flash", "--port", kNoPort, "--trace", img, img}, "is the image itself"},
      {{"flash", "--port", kNoPort, "--trace", dir / "image-link", "--trace-append", img},
       "is the image itself"},
      {{"flash", "--port", kNoPort, "--trace", dir / "link", img}, "symbolic link"},
      {{"flash", "--port", kNoPort, "--trace", dir / "link", "--trace-append", img}, "symbolic link"},
      {{"flash", "--port", kNoPort, "--log", dir / "link", img}, "symbolic link"},
      {{"flash", "--port", kNoPort, "--log", img, img}, "is the image itself"},
      {{"station", "--log", dir / "link", img}, "symbolic link"},
  };
  // The joined words serve only as the trace label, so a failure names the command line that
  // caused it.
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& a : c.args) words += a + " ";
    SCOPED_TRACE(words);
    const ProcessResult r = Tool(c.args);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Both files are compared after every case, so a tool that wrote before refusing is caught
    // even when its exit status is right.
    EXPECT_EQ(ReadText(dir / "c.qlu"), std::string(image.begin(), image.end()));
    EXPECT_EQ(ReadText(dir / "victim"), "precious");
  }
}

// A trace of an earlier run is ours to replace; the new one is private.
TEST(Trace, ATraceIsCreatedPrivateAndAnEarlierOneReplaced) {
  // Two runs on one trace path: the first creates it, the second must replace it, and both times
  // the file may have no group or other permission bits.
  TempDir dir;
  WriteFile(dir / "c.qlu", Bytes(100, 1));
  const std::string trace = dir / "t.txt";
  for (int run = 0; run < 2; ++run) {
    const ProcessResult r = Tool({"flash", "--port", kNoPort, "--trace", trace, dir / "c.qlu"});
    EXPECT_EQ(r.exitCode, 3) << Describe(r);
    struct stat st {};
    ASSERT_EQ(::stat(trace.c_str(), &st), 0);
    // st_mode & 0077 keeps only the group and other bits; any of them set makes the trace readable
    // beyond its owner.
    EXPECT_EQ(st.st_mode & 0077, 0u) << std::oct << st.st_mode;
    EXPECT_EQ(ReadText(trace).find("earlier run"), std::string::npos);
    // The marker is appended after the checks, so only the second run can fail by keeping it,
    // which would show the old trace was appended to rather than replaced.
    std::ofstream(trace, std::ios::app) << "earlier run\n";
  }
}

// --- check ---

std::map<std::string, std::string> CheckFields(const std::string& out) {
  // Splits `check` output into key and value: the key is everything before a line's first colon; a
  // later line with the same key overwrites an earlier one.
  std::map<std::string, std::string> fields;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Leading spaces after the colon are skipped, so "verdict:         accepted" gives "accepted";
    // a line ending at the colon gives an empty value.
    const size_t value = line.find_first_not_of(' ', colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return fields;
}

// fields holds only the expected start of each value, so suffixes such as explanations may change
// without breaking a case.
struct CheckCase {
  const char* name;
  const char* file;
  Bytes bytes;
  std::vector<std::string> args;
  int exit;
  std::map<std::string, std::string> fields;  // expected prefix of each value
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class Check : public ::testing::TestWithParam<CheckCase> {};

// The image path always goes last, after the case's options.
TEST_P(Check, ReportsWhatWillBeSent) {
  const CheckCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / c.file, c.bytes);
  std::vector<std::string> args{"check"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(dir / c.file);
  const ProcessResult r = Tool(args);
  ASSERT_EQ(r.exitCode, c.exit) << Describe(r);
  const auto fields = CheckFields(r.out);
  for (const auto& [key, prefix] : c.fields) {
    ASSERT_TRUE(fields.count(key)) << key << "\n" << r.out;
    // rfind(prefix, 0) == 0 checks that the field's value starts with the expected prefix.
    EXPECT_EQ(fields.at(key).rfind(prefix, 0), 0u) << key << ": " << fields.at(key);
  }
}

// A name made to clear the line and print a verdict of its own: every line
// of `check` and of a refused `flash` shows it as text.
TEST(Check, ANameWithControlBytesIsShownNeverObeyed) {
  TempDir dir;
  // The name holds an ESC sequence that erases the line, a carriage return, a BEL and the byte
  // 0xFF, which is not valid UTF-8.
  const std::string name = "x\x1b[2K\rverdict:         accepted\x07\xff.qlb";
  WriteFile(dir / name, Bytes(100, 1));  // its stored CRC-32 does not match: refused
  // ESC, CR and BEL are shown as \x escapes, and the invalid 0xFF byte as U+FFFD, the replacement
  // character, encoded in UTF-8 as EF BF BD.
  const std::string shown = "x\\x1b[2K\\x0dverdict:         accepted\\x07\xEF\xBF\xBD.qlb";
  const ProcessResult check = Tool({"check", dir / name});
  const ProcessResult flash = Tool({"flash", "--port", kNoPort, dir / name});
  for (const ProcessResult& r : {check, flash}) {
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    const std::string all = r.out + r.err;
    // None of the raw control bytes, nor 0xFF, may reach either stream of either command.
    EXPECT_EQ(all.find_first_of("\x1b\r\x07\xff"), std::string::npos) << all;
    EXPECT_NE(all.find(shown), std::string::npos) << all;
  }
  // The planted "verdict:" text in the name does not replace the real verdict, which still reads
  // refused.
  EXPECT_EQ(CheckFields(check.out).at("verdict").rfind("refused", 0), 0u) << check.out;
}

// The staged size is the first sent offset plus the CRC length, so the staged image exactly covers
// the region firmware mode sends; blocks 16, 17 and 40 carry data, and the "3 with data"
// expectation shows all three lie inside that region.
CheckCase FirmwareCheck() {
  const size_t size = kFirmwareFirstOffset + kFirmwareCrcLength;
  const Bytes staged = BlankWithData(size, {16, 17, 40});
  const Bytes file = QlbFromStaged(staged);
  // The stored and computed CRC-32 both cover the file without its four-byte trailer, whereas the
  // image CRC-32 covers only the staged region that is sent.
  const std::string stored = Hex32(Crc(file, 0, file.size() - 4));
  return {"Firmware",
          "fw.qlb",
          file,
          {},
          0,
          {{"mode", "firmware (from the extension)"},
           {"size", std::to_string(size) + " bytes"},
           {"stored CRC-32", stored},
           {"computed CRC-32", stored + " (matches)"},
           {"blocks", "192 to send from offset 0x20000: 3 with data, 189 blank"},
           {"image CRC-32", Hex32(Crc(staged, kFirmwareFirstOffset, kFirmwareCrcLength))},
           {"verdict", "accepted"}}};
}

// A channel image has no header or trailer, so its image CRC-32 is taken over the whole file.
CheckCase ChannelCheck() {
  const Bytes file = BlankWithData(10000, {1});
  return {"Channel",
          "c.qlu",
          file,
          {},
          0,
          {{"mode", "channel"},
           {"blocks", "2 to send from offset 0x0: 1 with data, 1 blank"},
           {"image CRC-32", Hex32(Crc(file, 0, file.size()))},
           {"verdict", "accepted"}}};
}

// computed is taken before flipping the low bit of the trailer's first byte; since the CRC covers
// only the bytes before the trailer, the computed value stays the same while the stored one
// changes.
CheckCase BootBadCrcCheck() {
  Bytes file = GoodQlb();
  const std::string computed = Hex32(Crc(file, 0, file.size() - 4));
  file[file.size() - 4] ^= 1;
  return {"BootBadCrc",
          "b.qlb",
          file,
          {"--mode", "boot"},
          2,
          {{"mode", "boot"},
           {"computed CRC-32", computed + " (does NOT match)"},
           {"verdict", "refused: stored CRC-32 does not match"}}};
}

// ForcedModule pads a 100-byte file to 32 blocks, one carrying the image and 31 of zeros;
// FirmwareShortOfItsRegion ends two blocks past 0x20000, so two blocks carry data and 190 are
// padding; zero padding is counted among the blocks with data.
INSTANTIATE_TEST_SUITE_P(
    Images, Check,
    ::testing::Values(FirmwareCheck(), ChannelCheck(), BootBadCrcCheck(),
                      CheckCase{"ModeContradictsExtension",
                                "m.qlu",
                                Bytes(100, 1),
                                {"--mode", "module"},
                                2,
                                {{"verdict", "refused: module mode expects a .exx image"}}},
                      CheckCase{"ForcedModule",
                                "m.qlu",
                                BlankWithData(100, {0}),
                                {"--mode", "module", "--force"},
                                0,
                                {{"blocks", "32 to send from offset 0x0: 32 with data"},
                                 {"padding",
                                  "31 blocks are zero padding after the image's end, 1 "
                                  "carries the image"},
                                 {"verdict", "accepted"}}},
                      CheckCase{"FirmwareShortOfItsRegion",
                                "short.qlb",
                                QlbFromStaged(BlankWithData(0x20000 + 2 * kBlockSize, {16, 17})),
                                {},
                                0,
                                {{"blocks", "192 to send from offset 0x20000: 192 with data"},
                                 {"padding",
                                  "190 blocks are zero padding after the image's end, 2 carry "
                                  "the image"},
                                 {"verdict", "accepted"}}},
                      CheckCase{"FirmwareNothingFromTheFile",
                                "tiny.qlb",
                                QlbFromStaged(Bytes(168, 1)),
                                {},
                                2,
                                {{"verdict", "refused: no byte of the image would be sent"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace t42rm::clitest
