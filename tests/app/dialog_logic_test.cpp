// The main dialog's logic against a fake view and the fake serial device:
// control states, the job, the frames it sends and what the status line says.
// Connect starts the real reader thread; its hand-offs run on the test thread
// through an EventLoop. Protocol sleeps go to a fake clock.
#include "app/QlbLoaderDlg.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/qlbloader.h"
#include "common/base_global.h"
#include "common/fake_clock.h"
#include "protocol/streaming_state.h"
#include "serial/event_loop.h"
#include "tests/app/fake_dialog_view.h"
#include "tests/support/fake_serial_device.h"

namespace t42rm::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::EndsWith;
using ::testing::StartsWith;
using t42rm::testing::FakeSerialDevice;
using testing::FakeDialogView;
using Bytes = std::vector<uint8_t>;

// The third name is long and deep, for the test that checks the whole name reaches the open.
const std::vector<std::string> kPorts = {"/dev/ttyS0", "/dev/ttyUSB0",
                                         "/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0"};

// A frame as the device sends it: words 1..4 big-endian, end mark C5 8D.
Bytes DeviceFrame(uint16_t code, uint16_t status = 0) {
  // Only the code and status words vary; words 3 and 4 are zero. For code 0x1234, the bytes after
  // FD 5A start 12 34.
  return {0xFD, 0x5A, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
          static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status), 0, 0, 0, 0, 0xC5, 0x8D};
}

// Keeps every trace line so tests can check which handler ran, for example "OnRadio1\n" after
// initialisation.
class RecordingTrace final : public DebugSink {
 public:
  void Trace(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// A unique temporary directory for the test's images, removed with all it holds when the test
// ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "t42rm-app-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside the buffer it is given, so pattern then holds the created
    // name; if mkdtemp fails, the path stays empty.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Each test gets a fresh dialog over a fake port, a fake view, a fake clock and an event loop that
// the test runs by hand.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the streaming state before each dialog is made, so no test starts with what an
    // earlier one left.
    ResetStreamingState();
    MakeDialog(kPorts);
  }

  // Builds a new dialog, replacing any earlier one; the port lister reads listed when it is
  // called, so changing listed afterwards changes what the next refresh sees.
  void MakeDialog(std::vector<std::string> ports) {
    DialogSeams seams;
    // The fake device keeps its state in port, which the fixture also holds, so opens, settings
    // and writes stay visible after the device moves into the dialog.
    seams.device = std::make_unique<FakeSerialDevice>(port);
    seams.clock = &clock;
    listed = std::move(ports);
    seams.listPorts = [this] { return listed; };
    // The event loop is the dialog's executor: hand-offs from the reader thread run only while the
    // test runs the loop.
    dlg = std::make_unique<CQlbLoaderDlg>(view, loop, std::move(seams));
    dlg->SetTraceSink(&trace);
    // The view is attached once the dialog exists, so its clicks reach the dialog's handlers.
    view.Attach(*dlg);
  }

  void Connect() {
    // Click returns false for a disabled control; an enabled Load shows that the port opened, and
    // if it did not, the status says why.
    ASSERT_TRUE(view.Click(IDC_CONNECT));
    ASSERT_TRUE(view.At(IDC_LOAD).enabled) << view.Status();
  }

  std::string WriteImage(const std::string& name, const Bytes& bytes) {
    const fs::path p = dir.path() / name;
    // Creates subfolders, which names like "fw/main.qlb" and "other/two.qlu" need.
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // dialog opens it.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }

  // Runs the hand-offs until cond holds (real time, bounded).
  bool RunUntil(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // The timeout runs on the real steady clock, not the fake one, since the reader thread works
    // in real time.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Runs hand-offs in 5 ms slices and checks cond between them, so a test needs no fixed
      // sleep.
      loop.RunFor(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Counts the writes still held by the fake, that is, those made since the last TakeWrites.
  size_t Writes() { return port->AllWritten().size(); }

  // Declared before the dialog: they outlive it.
  TempDir dir;
  EventLoop loop;
  FakeDialogView view;
  FakeClock clock;
  RecordingTrace trace;
  // Shared with the fake device that the dialog owns: the test reads writes and sets failures
  // through it.
  std::shared_ptr<FakeSerialDevice::Shared> port = std::make_shared<FakeSerialDevice::Shared>();
  std::vector<std::string> listed;  // what the system lists now
  std::unique_ptr<CQlbLoaderDlg> dlg;
};

TEST_F(DialogTest, StartShowsPortsFirmwareModeAndCaption) {
  // Initialisation alone must set up the whole window without touching the port.
  ASSERT_TRUE(dlg->OnInitDialog());

  EXPECT_EQ(view.caption, "T42RM-Upgrade  ver.1.1.0  (Jul 25 2008)");
  EXPECT_THAT(view.At(IDC_PORT).items, ElementsAreArray(kPorts));
  EXPECT_EQ(view.At(IDC_PORT).text, kPorts[0]);
  // The first mode button is checked and the job is in firmware mode, because initialisation runs
  // the first button's handler.
  EXPECT_TRUE(view.At(IDC_RADIO1).checked);
  for (int id : {IDC_RADIO2, IDC_RADIO3, IDC_RADIO4}) EXPECT_FALSE(view.At(id).checked) << id;
  EXPECT_FALSE(view.At(IDC_LOAD).enabled);
  EXPECT_FALSE(view.At(IDC_UPGRADE).enabled);
  // Upgrade is hidden as well as disabled.
  EXPECT_FALSE(view.At(IDC_UPGRADE).visible);
  for (int id : {IDCANCEL, IDC_CONNECT, IDC_PORT, IDC_RADIO1, IDC_RADIO2, IDC_RADIO3, IDC_RADIO4})
    EXPECT_TRUE(view.At(id).enabled) << id;
  EXPECT_EQ(view.At(IDC_PATH).text, "");
  EXPECT_EQ(dlg->m_job.nMode, kModeFirmware);
  EXPECT_EQ(dlg->m_job.nFileSize, 0);
  // The handler run by initialisation leaves exactly one trace line.
  EXPECT_THAT(trace.lines, ElementsAre("OnRadio1\n"));
  EXPECT_EQ(dlg->m_pOwner, dlg.get());
  EXPECT_THAT(view.menuItems, ElementsAre(std::make_pair(IDM_ABOUTBOX, "&About QlbLoader...")));
  EXPECT_EQ(view.iconId, IDR_MAINFRAME);
  // A positive period is required because the timer drives the silence check of a later test.
  EXPECT_GT(view.timerMs, 0);
  EXPECT_EQ(port->opens, 0);  // nothing opened before Connect
}

TEST_F(DialogTest, ConnectOpensTheNameWholeAt115200And8N1) {
  dlg->OnInitDialog();
  const std::string name = kPorts[2];  // far beyond four characters
  view.TypePortName(name);
  Connect();

  // The name is opened as typed, whole, and kept in m_szPortName.
  EXPECT_EQ(port->openedPath, name);
  EXPECT_EQ(dlg->m_szPortName, name);
  // Going by the test's name, parity 0 and stopBits 0 are the settings' values for no parity and
  // one stop bit.
  EXPECT_EQ(port->settings.baudRate, 115200u);
  EXPECT_EQ(port->settings.dataBits, 8);
  EXPECT_EQ(port->settings.parity, 0);
  EXPECT_EQ(port->settings.stopBits, 0);
  // Connecting alone does not enable Upgrade; a Load does.
  EXPECT_FALSE(view.At(IDC_UPGRADE).enabled);
  EXPECT_EQ(view.Status(), "Port " + name + " open; waiting for the device. Load an image to start");
}

TEST_F(DialogTest, FailedConnectDisablesLoadAndMayBeRetried) {
  dlg->OnInitDialog();
  // The fake refuses the open as a busy port.
  port->failOpen = OpenFailure::kBusy;
  // Connect itself is enabled, so the click is handled even though the open fails.
  ASSERT_TRUE(view.Click(IDC_CONNECT));
  EXPECT_FALSE(view.At(IDC_LOAD).enabled);
  EXPECT_FALSE(view.At(IDC_UPGRADE).enabled);
  EXPECT_EQ(view.Status(),
            "Cannot open /dev/ttyS0: another program has it open. Close that program and press "
            "Connect");
  // Connect and the port field stay enabled so the user can retry.
  EXPECT_TRUE(view.At(IDC_CONNECT).enabled);
  EXPECT_TRUE(view.At(IDC_PORT).enabled);

  // With the refusal lifted, a retry under another name opens that name.
  port->failOpen = OpenFailure::kNone;
  view.TypePortName("/dev/ttyUSB0");
  Connect();
  EXPECT_EQ(port->openedPath, "/dev/ttyUSB0");
}

// Each cause gives "Cannot open <port>: " followed by its own advice; only kOther quotes the
// error's operation and message.
TEST(OpenFailureText, SaysTheCauseAndWhatToDo) {
  OsError error;
  error.code = 5;
  error.op = "open /dev/ttyUSB0";
  error.message = "Input/output error";
  struct Case {
    OpenFailure failure;
    const char* expected;
  };
  const Case cases[] = {
      {OpenFailure::kMissing, "no such device. Plug in the adapter or choose another port"},
      {OpenFailure::kBusy, "another program has it open. Close that program and press Connect"},
      {OpenFailure::kNotSerial, "not a serial port. Choose another port"},
      {OpenFailure::kOther,
       "open /dev/ttyUSB0: Input/output error. Choose another port or press Connect again"},
  };
  // The same error is passed for every cause; the first three ignore it.
  for (const Case& c : cases)
    EXPECT_EQ(OpenFailureMessage("/dev/ttyUSB0", c.failure, error),
              std::string("Cannot open /dev/ttyUSB0: ") + c.expected);
  // An empty OsError has no operation or message to quote, so kOther falls back to a general
  // sentence.
  EXPECT_EQ(OpenFailureMessage("/dev/ttyUSB0", OpenFailure::kOther, OsError{}),
            "Cannot open /dev/ttyUSB0: the port cannot be opened or set up. Choose another port "
            "or press Connect again");
}

// A refused permission is explained as the command line explains it: from the
// device's owner, group and mode (the advice itself: cli_units_test).
TEST(OpenFailureText, PermissionGivesTheCommandLinesAdvice) {
  // A device owned by root in group dialout; the message advises joining that group and logging in
  // again.
  const DeviceAccess dialout{true, "root", "dialout", true, true, false};
  EXPECT_EQ(OpenFailureMessage("/dev/ttyUSB0", OpenFailure::kPermission, OsError{}, dialout),
            "Cannot open /dev/ttyUSB0: permission denied; the device belongs to group 'dialout', "
            "whose members may use it: add your user to it (sudo usermod -aG dialout $USER) and "
            "log in again");
}

// Connect reads who may use the port named in the dialog when the open is refused.
TEST_F(DialogTest, RefusedConnectReadsTheDevicesOwnerAndMode) {
  // Shadows the fixture's dir, so the device file lives in a directory of its own.
  TempDir dir;
  const std::string device = (dir.path() / "ttyUSB9").string();
  // A one-byte regular file gives a path whose mode the test sets; the fake's refusal below makes
  // the dialog read that path's owner and mode.
  std::ofstream(device).put('\0');
  // The file belongs to the effective user, whose name the 0600 message must give.
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  struct Case {
    mode_t mode;
    std::string expected;
  };
  const Case cases[] = {
      {0, "permission denied; nobody may read and write it (mode without read and write)"},
      {0600, std::string("permission denied; only its owner '") + me->pw_name +
                 "' may read and write it"},
  };
  dlg->OnInitDialog();
  port->failOpen = OpenFailure::kPermission;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The mode is changed before each Connect, since the dialog reads it at the moment of refusal.
    ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
    view.TypePortName(device);
    ASSERT_TRUE(view.Click(IDC_CONNECT));
    EXPECT_THAT(view.Status(), ::testing::StartsWith("Cannot open " + device + ": " + c.expected));
    // The explanation stands on its own, with no pointer to a README.
    EXPECT_THAT(view.Status(), ::testing::Not(::testing::HasSubstr("see the README")));
  }
}

TEST_F(DialogTest, ConnectAgainKeepsThePortAndDisablesUpgrade) {
  dlg->OnInitDialog();
  Connect();
  view.AcceptFile(WriteImage("a.qlb", Bytes(100, 1)));
  ASSERT_TRUE(view.Click(IDC_LOAD));
  // A successful Load enables Upgrade, which the second Connect must turn off again.
  ASSERT_TRUE(view.At(IDC_UPGRADE).enabled);

  view.TypePortName("/dev/ttyUSB0");  // another name: still the open port
  // With a port already open, Connect does not open again: opens stays 1 and the first name stays
  // open.
  ASSERT_TRUE(view.Click(IDC_CONNECT));
  EXPECT_EQ(port->opens, 1);
  EXPECT_EQ(port->openedPath, kPorts[0]);
  EXPECT_TRUE(view.At(IDC_LOAD).enabled);
  // Load stays enabled on the open port; Upgrade waits for a new Load.
  EXPECT_FALSE(view.At(IDC_UPGRADE).enabled);
}

TEST_F(DialogTest, NoPortsLeaveTheComboEmptyAndConnectFails) {
  // An empty port list from the start.
  MakeDialog({});
  dlg->OnInitDialog();
  EXPECT_TRUE(view.At(IDC_PORT).items.empty());
  EXPECT_EQ(view.At(IDC_PORT).text, "");
  port->failOpen = OpenFailure::kMissing;  // as every real device refuses ""
  ASSERT_TRUE(view.Click(IDC_CONNECT));
  // The empty field gives an empty name, which gets its own message rather than the missing-device
  // text.
  EXPECT_EQ(dlg->m_szPortName, "");
  EXPECT_FALSE(view.At(IDC_LOAD).enabled);
  EXPECT_EQ(view.Status(), "Cannot open the port: no port name given");
}

// The list follows the adapters plugged in and out; the user's port stays.
TEST_F(DialogTest, PortListRefreshKeepsTheUsersPort) {
  struct Case {
    const char* what;
    std::vector<std::string> before;
    int chosen;         // index chosen from the list before, or -1
    const char* typed;  // or typed into the field (null: neither)
    std::vector<std::string> after;
    std::string text;   // the field afterwards
    int selection;      // the list's selection afterwards
  } cases[] = {
      {"chosen, still listed elsewhere", {"COM1", "COM3"}, 1, nullptr, {"COM1", "COM2", "COM3"},
       "COM3", 2},
      {"chosen, unplugged", {"COM1", "COM3"}, 1, nullptr, {"COM1"}, "COM1", 0},
      {"chosen, the last one unplugged", {"COM3"}, 0, nullptr, {}, "", -1},
      {"nothing at start, then plugged", {}, -1, nullptr, {"COM4"}, "COM4", 0},
      {"typed, then plugged", {"COM1"}, -1, "COM9", {"COM1", "COM9"}, "COM9", 1},
      {"typed, not listed", {"COM1"}, -1, "CNCA0", {"COM1", "COM2"}, "CNCA0", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new dialog for each case over the same fake view; the view's list is cleared so the
    // earlier case's items do not remain.
    MakeDialog(c.before);
    view.ResetComboList(IDC_PORT);  // as a new window's
    ASSERT_TRUE(dlg->OnInitDialog());
    ASSERT_THAT(view.At(IDC_PORT).items, ElementsAreArray(c.before));
    if (c.chosen >= 0) view.SetComboSelection(IDC_PORT, c.chosen);
    if (c.typed) view.TypePortName(c.typed);
    // The lister returns the new list from now on; PortsChanged makes the dialog refresh as it
    // would on a plug-in or removal.
    listed = c.after;
    view.PortsChanged();
    EXPECT_THAT(view.At(IDC_PORT).items, ElementsAreArray(c.after));
    EXPECT_EQ(view.At(IDC_PORT).text, c.text);
    EXPECT_EQ(view.At(IDC_PORT).selection, c.selection);
    // Connect opens what the field shows.
    ASSERT_TRUE(view.Click(IDC_CONNECT));
    EXPECT_EQ(dlg->m_szPortName, c.text);
    // This case's dialog, and its port, go before the next case builds its own.
    dlg.reset();
  }
}

TEST_F(DialogTest, ModeButtonsSetTheModeTraceAndFilter) {
  struct Case {
    int control;
    UpgradeMode mode;
    const char* trace;
    const char* filter;
    const char* pattern;
  };
  // The IDs do not run with the modes: 1007 is channel data, 1008 module.
  const Case cases[] = {
      {IDC_RADIO2, kModeBootAndFirmware, "OnRadio2\n", "Upb File (*.qlb)", "*.qlb"},
      {IDC_RADIO3, kModeChannel, "OnRadio3\n", "user data File (*.qlu)", "*.qlu"},
      {IDC_RADIO4, kModeModule, "OnRadio2\n", "user data File (*.exx)", "*.exx"},
      {IDC_RADIO1, kModeFirmware, "OnRadio1\n", "Upb File (*.qlb)", "*.qlb"},
  };
  // The order ends on the first button, so firmware mode is the last one set. The fourth button's
  // handler traces "OnRadio2", as the table expects.
  dlg->OnInitDialog();
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // A click checks only that button and sets the job's mode; Upgrade stays off until a Load.
    ASSERT_TRUE(view.Click(c.control));
    EXPECT_EQ(dlg->m_job.nMode, c.mode);
    EXPECT_EQ(trace.lines.back(), c.trace);
    for (int id : {IDC_RADIO1, IDC_RADIO2, IDC_RADIO3, IDC_RADIO4})
      EXPECT_EQ(view.At(id).checked, id == c.control) << id;
    EXPECT_FALSE(view.At(IDC_UPGRADE).enabled);
    EXPECT_TRUE(view.At(IDC_LOAD).enabled);

    ASSERT_TRUE(view.Click(IDC_LOAD));  // answered by a cancel
    // With no file accepted, the chooser is cancelled, but the filter it was offered is recorded:
    // .qlb for the first two modes, .qlu for channel data, .exx for module.
    EXPECT_EQ(view.filtersOffered.back().description, c.filter);
    EXPECT_EQ(view.filtersOffered.back().pattern, c.pattern);
  }
  // Neither mode changes nor cancelled Loads write anything.
  EXPECT_TRUE(port->AllWritten().empty());
}

TEST_F(DialogTest, LoadRecordsTheJobAndSendsTheStartFrameOfTheMode) {
  struct Case {
    int control;
    const char* file;
    size_t size;
    const char* status;
    Bytes frame;
  };
  const Case cases[] = {
      // Firmware mode streams from 0x20000: the image reaches past it.
      {IDC_RADIO1, "fw/main.qlb", 0x20400, "Firmware: start sent, 132096 bytes; waiting for the device",
       {0xFD, 0xC9, 0x06, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,
        0xFE, 0xC5, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00, 0x0D, 0xC9, 0x00, 0x00}},
      {IDC_RADIO2, "boot and fw.qlb", 0x12345, "Boot loader and firmware: start sent, 74565 bytes; waiting for the device",
       {0xFD, 0xC9, 0x04, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,
        0xFE, 0xC5, 0x00, 0x00, 0x45, 0x23, 0x01, 0x00, 0x0D, 0xC9, 0x00, 0x00}},
      {IDC_RADIO4, "mod/a/b/module.exx", 300, "Module: start sent, 300 bytes; waiting for the device",
       {0xFD, 0xC9, 0x40, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,
        0xFE, 0xC5, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x0D, 0xC9, 0x00, 0x00}},
      {IDC_RADIO3, "channels.qlu", 1, "Channel data: start sent, 1 bytes; waiting for the device",
       {0xFD, 0xC9, 0x42, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D, 0xC5,
        0xFE, 0xC5, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0D, 0xC9, 0x00, 0x00}},
  };
  // The cases run on one connection, each Load starting a new transfer with its mode's start
  // frame; the status gives the size in decimal, 0x20400 as 132096 and 0x12345 as 74565.
  dlg->OnInitDialog();
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(view.Click(c.control));
    const std::string path = WriteImage(c.file, Bytes(c.size, 0x5A));
    view.AcceptFile(path);
    // Clears the writes of earlier cases, so only this Load's frame remains.
    port->TakeWrites();
    ASSERT_TRUE(view.Click(IDC_LOAD));

    const auto writes = port->TakeWrites();
    // The whole start frame goes out in a single write.
    ASSERT_EQ(writes.size(), 1u);  // one write per frame
    EXPECT_EQ(writes[0], c.frame);
    EXPECT_EQ(dlg->m_job.szFullPath, path);
    // The job keeps the full path and, separately, only its last part.
    EXPECT_EQ(dlg->m_job.szFileName, fs::path(c.file).filename().string());
    EXPECT_EQ(dlg->m_job.nFileSize, static_cast<int32_t>(c.size));
    EXPECT_EQ(view.At(IDC_PATH).text, path);
    EXPECT_EQ(dlg->m_strImagePath, path);
    EXPECT_TRUE(view.At(IDC_UPGRADE).enabled);
    // Upgrade becomes enabled but stays hidden.
    EXPECT_FALSE(view.At(IDC_UPGRADE).visible);
    // Sending the start frame marks a transfer as active.
    EXPECT_TRUE(dlg->m_bTransferActive);
    EXPECT_EQ(view.Status(), c.status);
  }
}

// An image of which no byte would be sent (an empty one, a firmware payload
// ending before 0x20000) never puts the device into an upgrade: Load says why.
TEST_F(DialogTest, LoadOfAnImageWithNothingToSendSendsNoStartFrame) {
  struct Case {
    int control;
    const char* file;
    size_t size;
    const char* status;
  };
  const Case cases[] = {
      {IDC_RADIO3, "empty.qlu", 0,
       "Image rejected: no byte of the image would be sent (channel: 0 bytes, no byte to send). Load another image"},
      {IDC_RADIO1, "tiny.qlb", 168,
       "Image rejected: no byte of the image would be sent (the 100-byte payload ends before "
       "offset 0x20000, where firmware mode starts sending: all 192 blocks would be padding). Load another image"},
  };
  // The channel image of 0 bytes has nothing to send; the firmware image's payload ends before
  // 0x20000, so it has nothing to send either.
  dlg->OnInitDialog();
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(view.Click(c.control));
    view.AcceptFile(WriteImage(c.file, Bytes(c.size, 0x5A)));
    port->TakeWrites();
    ASSERT_TRUE(view.Click(IDC_LOAD));
    // Not even a start frame goes out, so the device is never put into an upgrade.
    EXPECT_TRUE(port->AllWritten().empty());
    EXPECT_FALSE(dlg->m_bTransferActive);
    EXPECT_EQ(view.Status(), c.status);
  }
}

TEST_F(DialogTest, MissingFileIsRecordedWithTheEarlierSizeAndSendsNothing) {
  dlg->OnInitDialog();
  Connect();
  // The first Load records a size of 5000, which the missing file's case must keep.
  view.AcceptFile(WriteImage("first.qlb", Bytes(5000, 1)));
  ASSERT_TRUE(view.Click(IDC_LOAD));
  dlg->m_bTransferActive = false;  // as if that transfer had ended
  port->TakeWrites();

  // A name in the test directory that was never written.
  const std::string missing = (dir.path() / "typed-name.qlb").string();
  view.AcceptFile(missing);
  ASSERT_TRUE(view.Click(IDC_LOAD));

  EXPECT_TRUE(port->AllWritten().empty());
  EXPECT_FALSE(dlg->m_bTransferActive);
  EXPECT_EQ(view.At(IDC_PATH).text, missing);
  // Upgrade stays enabled from the first Load.
  EXPECT_TRUE(view.At(IDC_UPGRADE).enabled);
  EXPECT_EQ(dlg->m_job.szFullPath, missing);
  EXPECT_EQ(dlg->m_job.szFileName, "typed-name.qlb");
  // The path and name follow the new choice, but the size is still the earlier file's.
  EXPECT_EQ(dlg->m_job.nFileSize, 5000);
  EXPECT_EQ(view.Status(), "File not found: " + missing);
}

// A socket, a named pipe or a device is no image: Load refuses it before
// anything opens it (opening a pipe would freeze the window), says so, and
// keeps the earlier choice.
TEST_F(DialogTest, FileThatIsNotARegularFileIsRefusedBeforeItIsOpened) {
  dlg->OnInitDialog();
  Connect();
  // A real image is loaded first: each refused file below must leave this choice in place.
  const std::string first = WriteImage("first.qlb", Bytes(5000, 1));
  view.AcceptFile(first);
  ASSERT_TRUE(view.Click(IDC_LOAD));
  dlg->m_bTransferActive = false;
  port->TakeWrites();

  const std::string socketPath = (dir.path() / "socket.qlb").string();
  // Binding a Unix socket leaves a socket file at the path, which stays after the descriptor is
  // closed.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a fixed array; the path must fit with its terminating NUL, since strncpy copies at
  // most one byte less than the array.
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  const std::string pipePath = (dir.path() / "pipe.qlb").string();
  ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0);

  const std::pair<std::string, std::string> cases[] = {
      {socketPath, "a socket"}, {pipePath, "a named pipe"}, {"/dev/zero", "a character device"}};
  // Each kind is refused by its type alone: nothing is written, no transfer starts, Upgrade is
  // off, and the job is still the first image's.
  for (const auto& [path, kind] : cases) {
    SCOPED_TRACE(path);
    view.AcceptFile(path);
    ASSERT_TRUE(view.Click(IDC_LOAD));
    EXPECT_TRUE(port->AllWritten().empty());
    EXPECT_FALSE(dlg->m_bTransferActive);
    EXPECT_FALSE(view.IsControlEnabled(IDC_UPGRADE));
    EXPECT_EQ(dlg->m_job.szFullPath, first);
    EXPECT_EQ(dlg->m_job.nFileSize, 5000);
    EXPECT_EQ(view.Status(), "Not an image file: " + path + " is " + kind);
  }
}

// The file is swapped for a named pipe after Load: the transfer start refuses
// it without opening it, and nothing is sent.
TEST_F(DialogTest, TransferStartRefusesANamedPipe) {
  dlg->OnInitDialog();
  Connect();
  // Loaded as channel data; the handler is called directly rather than clicked.
  const std::string path = WriteImage("swapped.qlu", Bytes(5000, 1));
  dlg->OnRadio3();
  view.AcceptFile(path);
  ASSERT_TRUE(view.Click(IDC_LOAD));
  dlg->m_bTransferActive = false;
  port->TakeWrites();
  // The loaded file is removed and a FIFO made under the same name, after Load has already checked
  // it.
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

  // StartTransfer is called directly; it checks the type again and reports kUnreadable without
  // opening the FIFO.
  EXPECT_EQ(dlg->StartTransfer(), StartOutcome::kUnreadable);
  EXPECT_TRUE(port->AllWritten().empty());
  EXPECT_FALSE(dlg->m_bTransferActive);
  EXPECT_EQ(view.Status(), "Image rejected: not a regular file (" + path +
                               ": not a regular file: a named pipe). Load another image");
}

TEST_F(DialogTest, CancelledLoadDisablesUpgradeAndKeepsTheEarlierChoice) {
  dlg->OnInitDialog();
  Connect();
  // A first, accepted Load sets up the choice that a cancelled one must keep.
  const std::string path = WriteImage("keep.qlb", Bytes(77, 1));
  view.AcceptFile(path);
  ASSERT_TRUE(view.Click(IDC_LOAD));
  port->TakeWrites();

  ASSERT_TRUE(view.Click(IDC_LOAD));  // the chooser is cancelled
  // A cancelled chooser turns Upgrade off but leaves Load, the path field and the job as they
  // were.
  EXPECT_FALSE(view.At(IDC_UPGRADE).enabled);
  EXPECT_TRUE(view.At(IDC_LOAD).enabled);
  EXPECT_EQ(view.At(IDC_PATH).text, path);
  EXPECT_EQ(dlg->m_job.szFullPath, path);
  EXPECT_EQ(dlg->m_job.nFileSize, 77);
  // Nothing is sent for a cancelled Load.
  EXPECT_TRUE(port->AllWritten().empty());
}

TEST_F(DialogTest, ModeChangeAfterLoadSendsNothingAndKeepsTheJob) {
  dlg->OnInitDialog();
  Connect();
  ASSERT_TRUE(view.Click(IDC_RADIO3));  // a mode that streams a 64-byte image
  const std::string path = WriteImage("a.qlu", Bytes(64, 2));
  view.AcceptFile(path);
  ASSERT_TRUE(view.Click(IDC_LOAD));
  ASSERT_TRUE(dlg->m_bTransferActive);
  port->TakeWrites();

  // Changing the mode mid-transfer updates only the job's mode; the path, the size and the active
  // transfer stay, and no frame goes out.
  ASSERT_TRUE(view.Click(IDC_RADIO4));
  EXPECT_EQ(dlg->m_job.nMode, kModeModule);
  EXPECT_EQ(dlg->m_job.szFullPath, path);
  EXPECT_EQ(dlg->m_job.nFileSize, 64);
  EXPECT_EQ(view.At(IDC_PATH).text, path);
  EXPECT_TRUE(dlg->m_bTransferActive);
  EXPECT_TRUE(port->AllWritten().empty());
}

TEST_F(DialogTest, LoadWithThePortClosedSetsTheFlagAndSaysSo) {
  dlg->OnInitDialog();
  EXPECT_FALSE(view.Click(IDC_LOAD));  // disabled until Connect
  // The mode buttons work without a port.
  ASSERT_TRUE(view.Click(IDC_RADIO3));
  view.AcceptFile(WriteImage("a.qlu", Bytes(10, 2)));
  // OnLoad is called directly, since the disabled button refuses the click.
  dlg->OnLoad();
  // The transfer flag is set even with the port closed; the status and a failed bar tell the user
  // that nothing went out.
  EXPECT_TRUE(dlg->m_bTransferActive);
  EXPECT_TRUE(port->AllWritten().empty());
  EXPECT_EQ(view.Status(), "Port not open: nothing was sent. Press Connect, then Load");
  EXPECT_EQ(view.progressState, ProgressState::kFailed);
}

// A channel data image of two data blocks and a blank one.
Bytes ChannelImage() {
  // Three blocks of 0xFF, then the first two filled with i * 7 + 3 (wrapping at 256), so only the
  // third is blank.
  Bytes image(3 * kBlockSize, 0xFF);
  for (size_t i = 0; i < 2 * kBlockSize; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  return image;
}

TEST_F(DialogTest, DeviceDrivenChannelUpgradeFillsTheBarAndFinishes) {
  dlg->OnInitDialog();
  Connect();
  ASSERT_TRUE(view.Click(IDC_RADIO3));
  const Bytes image = ChannelImage();
  view.AcceptFile(WriteImage("ch.qlu", image));
  ASSERT_TRUE(view.Click(IDC_LOAD));
  port->TakeWrites();

  // Start answer: block 0 (header + 8 writes); then block 1; then the blank.
  const struct {
    Bytes frame;
    size_t writes;
    int bar;
  } steps[] = {
      {DeviceFrame(kCodeResUpgradeChannel), 9, 1},
      {DeviceFrame(kCodeDevNextBlock), 9, 2},
      {DeviceFrame(kCodeDevNextBlock), 1, 3},
  };
  // Each device frame is answered with its block: nine writes for a data block, one for the blank,
  // and the bar moves one step per block.
  for (const auto& s : steps) {
    // Pushed bytes reach the dialog through the reader thread and the loop's hand-offs, so the
    // test waits for them instead of reading at once.
    port->Push(s.frame);
    std::vector<std::vector<uint8_t>> writes;
    // Writes may arrive over several slices; they are gathered until the expected count is
    // reached.
    ASSERT_TRUE(RunUntil([&] {
      auto w = port->TakeWrites();
      writes.insert(writes.end(), w.begin(), w.end());
      return writes.size() >= s.writes;
    }));
    // Exactly that many: no extra frame may follow.
    EXPECT_EQ(writes.size(), s.writes);
    EXPECT_EQ(view.progressValue, s.bar);
    // The bar has four steps: three blocks and the CRC exchange, which takes it to 4 below.
    EXPECT_EQ(view.progressMaximum, 4);
  }
  EXPECT_EQ(view.Status(), "Block 3 of 3 blank, announced only");

  // The device's CRC request must be answered with the CRC of the whole image, blank block
  // included.
  port->Push(DeviceFrame(kCodeDevCrcRequest));
  Bytes crcFrame;
  ASSERT_TRUE(RunUntil([&] {
    auto w = port->TakeWrites();
    // The CRC frame is the last write seen.
    if (!w.empty()) crcFrame = w.back();
    return !crcFrame.empty();
  }));
  const uint32_t crc = Crc32(image.data(), image.size());
  // The CRC goes as two 16-bit halves, the high half first and each low byte first: 0x11223344
  // becomes 22 11 44 33.
  EXPECT_EQ(crcFrame, (Bytes{0xFD, 0xC9, 0x23, 0x10, 0x00, 0x00, static_cast<uint8_t>(crc >> 16),
                             static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc),
                             static_cast<uint8_t>(crc >> 8), 0x8D, 0xC5}));
  // The CRC answer ends the transfer and marks the bar finished.
  EXPECT_FALSE(dlg->m_bTransferActive);
  EXPECT_EQ(view.progressValue, 4);
  EXPECT_EQ(view.progressState, ProgressState::kFinished);
  EXPECT_THAT(view.Status(), StartsWith("Finished: 3 blocks, CRC-32 "));
  EXPECT_THAT(view.Status(), EndsWith(". Close the tool or Load another image"));
}

TEST_F(DialogTest, SilenceIsNotedOnTheTickAndALateAnswerContinues) {
  dlg->OnInitDialog();
  Connect();
  ASSERT_TRUE(view.Click(IDC_RADIO3));
  view.AcceptFile(WriteImage("ch.qlu", ChannelImage()));
  ASSERT_TRUE(view.Click(IDC_LOAD));

  // After 29 s of fake time, short of the limit, the status still reports the start.
  clock.Advance(std::chrono::seconds(29));
  dlg->OnTimer();
  EXPECT_THAT(view.Status(), HasSubstr("start sent"));
  // At 30 s of silence the tick notes it, but the transfer is not abandoned.
  clock.Advance(std::chrono::seconds(1));
  dlg->OnTimer();
  EXPECT_EQ(view.Status(),
            "No frame from the device for 30 s; still waiting. Check the cable and the device's "
            "power");
  EXPECT_TRUE(dlg->m_bTransferActive);

  // A late answer continues as if it were on time: block 1 goes out.
  port->Push(DeviceFrame(kCodeResUpgradeChannel));
  ASSERT_TRUE(RunUntil([&] { return view.Status() == "Block 1 of 3 sent"; })) << view.Status();
  EXPECT_EQ(view.progressValue, 1);
}

TEST_F(DialogTest, LoadDuringATransferOverwritesTheJobAndStartsAgain) {
  dlg->OnInitDialog();
  Connect();
  ASSERT_TRUE(view.Click(IDC_RADIO3));
  view.AcceptFile(WriteImage("one.qlu", ChannelImage()));
  ASSERT_TRUE(view.Click(IDC_LOAD));
  // The start answer makes the first block go out before the second Load.
  port->Push(DeviceFrame(kCodeResUpgradeChannel));
  ASSERT_TRUE(RunUntil([&] { return view.progressValue == 1; }));
  port->TakeWrites();

  // A 0x2000-byte image (8192 bytes) in a subfolder.
  const std::string second = WriteImage("other/two.qlu", Bytes(0x2000, 9));
  view.AcceptFile(second);
  // A Load mid-transfer writes just the new start frame, replaces the job and puts the bar back to
  // 0.
  ASSERT_TRUE(view.Click(IDC_LOAD));
  const auto writes = port->TakeWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], (Bytes{0xFD, 0xC9, 0x42, 0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x8D,
                              0xC5, 0xFE, 0xC5, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x0D, 0xC9,
                              0x00, 0x00}));
  EXPECT_EQ(dlg->m_job.szFullPath, second);
  EXPECT_EQ(dlg->m_job.nFileSize, 0x2000);
  EXPECT_TRUE(dlg->m_bTransferActive);
  EXPECT_EQ(view.progressValue, 0);
}

TEST_F(DialogTest, LostDeviceClosesTheLinkAndConnectReopensIt) {
  dlg->OnInitDialog();
  Connect();
  // The fake reports a hang-up, which the reader thread sees; the dialog's reaction arrives
  // through the loop.
  port->HangUp();
  ASSERT_TRUE(RunUntil([&] { return !view.At(IDC_LOAD).enabled; }));
  EXPECT_THAT(view.Status(), StartsWith("Device lost: check the cable and press Connect"));
  EXPECT_EQ(view.progressState, ProgressState::kFailed);
  EXPECT_FALSE(view.At(IDC_UPGRADE).enabled);
  // The link is closed on both sides: in the dialog and in the fake port.
  EXPECT_FALSE(dlg->IsOpen());
  EXPECT_FALSE(port->open);

  {
    // The fake's state is changed under its own mutex, which guards it.
    std::lock_guard lock(port->mutex);
    port->hungUp = false;
  }
  Connect();
  // Connect opens the port a second time.
  EXPECT_EQ(port->opens, 2);
}

// A name from a mail or a USB stick may hold control bytes: the path field
// shows them as text, and the transfer still opens the file by its real name.
TEST_F(DialogTest, ANameWithControlBytesIsShownAsTextAndSentByItsRealName) {
  dlg->OnInitDialog();
  Connect();
  ASSERT_TRUE(view.Click(IDC_RADIO3));
  // The name holds ESC and BEL control bytes and a 0xFF byte that is not valid UTF-8.
  const std::string path = WriteImage("a\x1b]0;owned\x07\xff.qlu", Bytes(100, 0x5A));
  view.AcceptFile(path);
  ASSERT_TRUE(view.Click(IDC_LOAD));
  // Everything up to the last '/' is shown unchanged.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  // Control bytes appear as \x escapes and the invalid byte as U+FFFD, whose UTF-8 form is EF BF
  // BD.
  EXPECT_EQ(view.At(IDC_PATH).text, folder + "a\\x1b]0;owned\\x07\xEF\xBF\xBD.qlu");
  // The job keeps the raw bytes, so the file is opened by its real name.
  EXPECT_EQ(dlg->m_job.szFullPath, path);
  EXPECT_TRUE(dlg->m_bTransferActive);
}

TEST_F(DialogTest, ClosingDuringATransferSendsNothingAndClosesThePort) {
  dlg->OnInitDialog();
  Connect();
  ASSERT_TRUE(view.Click(IDC_RADIO3));
  view.AcceptFile(WriteImage("ch.qlu", ChannelImage()));
  ASSERT_TRUE(view.Click(IDC_LOAD));
  // The start was accepted and sent: a transfer is under way.
  ASSERT_TRUE(dlg->m_bTransferActive);
  // Taking the writes empties the fake, so what it holds later is only what the teardown wrote.
  ASSERT_FALSE(port->TakeWrites().empty());

  // Cancel ends the dialog with IDCANCEL, even during a transfer.
  ASSERT_TRUE(view.Click(IDCANCEL));
  EXPECT_EQ(view.endResult, IDCANCEL);
  // Destroying the dialog must send nothing more.
  dlg.reset();
  EXPECT_TRUE(port->AllWritten().empty());
  EXPECT_FALSE(port->open);
  // The port is closed with DTR dropped.
  EXPECT_FALSE(port->dtr);
}

TEST_F(DialogTest, OkCopiesThePathFieldBackAndEnds) {
  dlg->OnInitDialog();
  // Text typed into the path field, not chosen through Load.
  view.SetControlText(IDC_PATH, "/typed/elsewhere.qlb");
  dlg->OnOK();
  EXPECT_EQ(view.endResult, IDOK);
  EXPECT_EQ(dlg->m_strImagePath, "/typed/elsewhere.qlb");
  // An unknown command id is not handled.
  EXPECT_FALSE(dlg->OnCommand(4242));
}

TEST_F(DialogTest, TheMenuEntryTakesItsTextFromStringTableAndIsLeftOutWithoutOne) {
  // Each pass reuses the fixture's view, so its menu items are cleared and the string is set
  // before a new dialog is made.
  for (const std::string text : {"&Info...", ""}) {
    view.menuItems.clear();
    view.strings[IDS_ABOUTBOX] = text;
    MakeDialog(kPorts);
    dlg->OnInitDialog();
    // An empty string leaves the menu entry out.
    if (text.empty()) {
      EXPECT_TRUE(view.menuItems.empty());
    } else {
      EXPECT_THAT(view.menuItems, ElementsAre(std::make_pair(IDM_ABOUTBOX, text)));
    }
  }
}

TEST_F(DialogTest, AboutBoxFromItsMenuEntryOnly) {
  dlg->OnInitDialog();
  EXPECT_TRUE(dlg->OnSysCommand(IDM_ABOUTBOX));
  EXPECT_TRUE(dlg->OnSysCommand(IDM_ABOUTBOX | 0x3));  // low four bits are the system's
  EXPECT_FALSE(dlg->OnSysCommand(0xF060));             // SC_CLOSE: the toolkit's
  // Both about-box commands showed it; the close command did not.
  EXPECT_EQ(view.aboutShown, 2);
}

TEST_F(DialogTest, HandlersBeforeInitialisationOnlyTrace) {
  // Before OnInitDialog, the handler traces but leaves firmware mode.
  dlg->OnRadio2();
  EXPECT_EQ(dlg->m_job.nMode, kModeFirmware);
  EXPECT_THAT(trace.lines, ElementsAre("OnRadio2\n"));
  dlg->OnLoad();
  dlg->OnUpgrade();
  // Load and Upgrade offer no chooser and start nothing.
  EXPECT_TRUE(view.filtersOffered.empty());
  EXPECT_FALSE(dlg->m_bTransferActive);
}

// Each main view it makes runs modally by recording its caption and clicking Cancel at once; its
// executor is its own event loop.
class FakeToolkit final : public DialogToolkit {
 public:
  std::unique_ptr<DialogView> CreateMainView() override {
    auto view = std::make_unique<FakeDialogView>();
    view->onModal = [this](FakeDialogView& v) {
      caption = v.caption;
      v.Click(IDCANCEL);
    };
    ++views;
    return view;
  }
  UserThreadExecutor& Executor() override { return loop; }
  EventLoop loop;
  int views = 0;
  std::string caption;
};

TEST(QlbLoaderApp, RunsTheDialogModallyAndEndsWithIt) {
  FakeToolkit toolkit;
  CQlbLoaderApp app(toolkit);
  // InitInstance runs the one dialog to its end and then returns false.
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(toolkit.views, 1);
  EXPECT_EQ(toolkit.caption, "T42RM-Upgrade  ver.1.1.0  (Jul 25 2008)");
}

}  // namespace
}  // namespace t42rm::app
