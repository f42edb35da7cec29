// The Qt view's wiring, offscreen: clicks, keys and the context menu reach the
// dialog's events; the window is laid out from the template; the real dialog's
// states show in the widgets.
#include "app/qt/qt_dialog_view.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gmock/gmock.h>
#include <functional>
#include <gtest/gtest.h>

#include "app/QlbLoaderDlg.h"
#include "app/transfer_progress.h"
#include "app/qt/qt_executor.h"
#include "common/fake_clock.h"
#include "tests/app/qt_test_support.h"
#include "tests/support/fake_serial_device.h"

namespace t42rm::app {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using t42rm::testing::FakeSerialDevice;
using testing::WaitFor;
using testing::WhenModalAppears;

// Records what the view reports, as the dialog's message map would get it.
class RecordingEvents final : public DialogEvents {
 public:
  // Keeps the view so a handler can query widget state while Qt is still delivering the event.
  explicit RecordingEvents(QtDialogView& v) : view(v) {}
  bool OnInitDialog() override {
    ++inits;
    // Adds the About entry as the real dialog does, so the context-menu test has an action to
    // trigger.
    view.AppendSystemMenuItem(IDM_ABOUTBOX, "&About QlbLoader...");
    return true;
  }
  bool OnCommand(int id) override {
    commands.push_back(id);
    // The push buttons are expected to read unchecked here and the radio buttons checked, showing
    // the group moved before the handler ran.
    checkedWhenCalled.push_back(view.IsChecked(id));
    return true;
  }
  bool OnSysCommand(unsigned id) override {
    sysCommands.push_back(id);
    return true;
  }
  void OnOK() override { ++oks; }
  void OnCancel() override { ++cancels; }
  void OnTimer() override { ++ticks; }
  void OnPortsChanged() override { ++portChecks; }

  QtDialogView& view;
  int inits = 0, oks = 0, cancels = 0, ticks = 0, portChecks = 0;
  std::vector<int> commands;
  std::vector<bool> checkedWhenCalled;
  std::vector<unsigned> sysCommands;
};

class QtViewTest : public ::testing::Test {
 protected:
  // Open attaches the recorder and shows the window; it must also be active so that key clicks and
  // focus changes land in it.
  void SetUp() override {
    view.Open(events);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  }
  QWidget* W(int id) { return view.Control(id); }
  void Click(int id) { QTest::mouseClick(W(id), Qt::LeftButton); }

  QtDialogView view;
  // Declared after view, so it is built on a constructed view and destroyed before it.
  RecordingEvents events{view};
};

TEST_F(QtViewTest, ClicksReachTheHandlersWithTheirIds) {
  EXPECT_EQ(events.inits, 1);
  for (int id : {IDC_CONNECT, IDCANCEL, IDC_RADIO2, IDC_RADIO4, IDC_RADIO3, IDC_RADIO1}) Click(id);
  EXPECT_THAT(events.commands,
              ElementsAre(IDC_CONNECT, IDCANCEL, IDC_RADIO2, IDC_RADIO4, IDC_RADIO3, IDC_RADIO1));
  // Each radio button was checked by the group before its handler ran.
  EXPECT_THAT(events.checkedWhenCalled, ElementsAre(false, false, true, true, true, true));
  // Clicking IDC_RADIO1 last took the check off IDC_RADIO3.
  EXPECT_FALSE(view.IsChecked(IDC_RADIO3));

  // Load is created disabled and takes no click until enabled.
  Click(IDC_LOAD);
  // Still six: the disabled Load button swallowed the click.
  EXPECT_EQ(events.commands.size(), 6u);
  view.EnableControl(IDC_LOAD, true);
  Click(IDC_LOAD);
  EXPECT_EQ(events.commands.back(), IDC_LOAD);
}

TEST_F(QtViewTest, MnemonicsPressLoadAndConnect) {
  // A mnemonic presses its button visibly: the click comes a moment later.
  QTest::keyClick(&view, Qt::Key_C, Qt::AltModifier);
  ASSERT_TRUE(WaitFor([&] { return !events.commands.empty(); }));
  EXPECT_THAT(events.commands, ElementsAre(IDC_CONNECT));
  QTest::keyClick(&view, Qt::Key_L, Qt::AltModifier);  // disabled
  // Gives a delayed mnemonic click time to arrive, so an absent command really means none was
  // sent.
  QTest::qWait(300);
  EXPECT_EQ(events.commands.size(), 1u);
  view.EnableControl(IDC_LOAD, true);
  QTest::keyClick(&view, Qt::Key_L, Qt::AltModifier);
  ASSERT_TRUE(WaitFor([&] { return events.commands.size() == 2; }));
  EXPECT_THAT(events.commands, ElementsAre(IDC_CONNECT, IDC_LOAD));
}

TEST_F(QtViewTest, EnterPressesTheFocusedButtonAndIsOkElsewhere) {
  // After start the Close button has the focus: Enter presses it.
  ASSERT_EQ(QApplication::focusWidget(), W(IDCANCEL));
  // Return on the focused button counts as a click, not as OnOK.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_THAT(events.commands, ElementsAre(IDCANCEL));
  EXPECT_EQ(events.oks, 0);

  W(IDC_CONNECT)->setFocus();
  QTest::keyClick(W(IDC_CONNECT), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_THAT(events.commands, ElementsAre(IDCANCEL, IDC_CONNECT));

  // A radio button, the path field and the combo's edit field are not push buttons, so Return
  // there goes to OnOK.
  const int others[] = {IDC_RADIO1, IDC_PATH, IDC_PORT};
  for (int id : others) {
    W(id)->setFocus();
    // Focus may settle only after events run, hence the wait before sending the key.
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() != nullptr; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  }
  // One OK per control in others, and no extra command.
  EXPECT_EQ(events.oks, 3);
  EXPECT_EQ(events.commands.size(), 2u);
}

TEST_F(QtViewTest, EscAndTheCloseBoxAreCancel) {
  QTest::keyClick(&view, Qt::Key_Escape);
  EXPECT_EQ(events.cancels, 1);
  EXPECT_TRUE(view.isVisible());  // the dialog decides; EndDialog closes
  view.close();
  // Closing the window is also routed to OnCancel and likewise leaves it open.
  EXPECT_EQ(events.cancels, 2);
  view.EndDialog(IDCANCEL);
  EXPECT_FALSE(view.isVisible());
  EXPECT_EQ(view.result(), IDCANCEL);
}

TEST_F(QtViewTest, ContextMenuOffersTheAboutEntry) {
  // The point lies inside the dialog; the event is sent directly rather than by a mouse click.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 100), view.mapToGlobal(QPoint(300, 100)));
  QApplication::sendEvent(&view, &event);
  QMenu* menu = view.ContextMenu();
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  QAction* about = nullptr;
  // The last non-separator action is taken as the About entry.
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) about = a;
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), "&About QlbLoader...");
  about->trigger();
  EXPECT_THAT(events.sysCommands, ElementsAre(IDM_ABOUTBOX));
  // Hides the menu so it does not stay open after the test.
  menu->hide();
}

TEST_F(QtViewTest, F1OpensTheAboutBoxFromAnyControl) {
  for (int id : {IDCANCEL, IDC_PORT, IDC_RADIO2, IDC_PATH}) {
    W(id)->setFocus();
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == W(id); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
  }
  EXPECT_THAT(events.sysCommands,
              ElementsAre(IDM_ABOUTBOX, IDM_ABOUTBOX, IDM_ABOUTBOX, IDM_ABOUTBOX));
}

TEST_F(QtViewTest, FailedEndLooksUnlikeAFinishedOne) {
  auto* bar = static_cast<QProgressBar*>(W(IDC_PROGRESS));
  view.SetProgress(3, 4);
  view.SetProgressState(ProgressState::kRunning);
  // 3 of 4 blocks shows as 75%.
  EXPECT_EQ(bar->text(), "75%");
  const QColor running = bar->palette().color(QPalette::Highlight);
  view.SetProgressState(ProgressState::kFailed);
  EXPECT_EQ(bar->text(), "Failed at 75%");
  const QColor failed = bar->palette().color(QPalette::Highlight);
  EXPECT_NE(failed, running);
  view.SetProgress(4, 4);
  view.SetProgressState(ProgressState::kFinished);
  EXPECT_EQ(bar->text(), "Done");
  // Finishing restores the running colour; only the failed state changes it.
  EXPECT_EQ(bar->palette().color(QPalette::Highlight), running);
}

TEST_F(QtViewTest, TimerTicksTheDialog) {
  view.StartTimer(5);
  EXPECT_TRUE(WaitFor([&] { return events.ticks >= 2; }));
  view.EndDialog(IDOK);
  const int ticks = events.ticks;
  QTest::qWait(30);
  // The tick count did not grow over 30 ms, six timer intervals.
  EXPECT_EQ(events.ticks, ticks);  // ending the dialog stops it
}

void ExpectPlaced(QWidget* w, const ControlTemplate& c, const DialogBaseUnits& base) {
  SCOPED_TRACE(c.id);
  ASSERT_NE(w, nullptr);
  PixelRect want = DluToPixels(c.rect, base);
  // A combo's template rect includes its drop list, so only 14 DLU from its top are expected as
  // widget height, taken as the difference of the two rounded edges; for y = 10 DLU that is
  // pixels(24) minus pixels(10).
  if (c.kind == ControlKind::kComboBox) want.height = DluToPixelsY(c.rect.y + 14, base) - want.y;
  EXPECT_EQ(w->x(), want.x);
  EXPECT_EQ(w->y(), want.y);
  EXPECT_EQ(w->height(), want.height);
  if (auto* b = qobject_cast<QRadioButton*>(w)) {
    // Every mode button must be at least as wide as its size hint.
    EXPECT_GE(w->width(), b->sizeHint().width());  // the text is not cut
  }
  // Any other width differs only by growing a radio button to exactly its size hint.
  if (w->width() != want.width) {
    // Widened only because the text did not fit.
    EXPECT_GT(w->width(), want.width);
    if (auto* b = qobject_cast<QRadioButton*>(w)) {
      EXPECT_EQ(w->width(), b->sizeHint().width());
    } else {
      ADD_FAILURE() << "widened a control that is not a mode button";
    }
  }
}

TEST_F(QtViewTest, GeometryFollowsTheTemplateAtAnyFont) {
  // 0 keeps the default font; 16 builds a second view under a larger application font.
  for (int pointSize : {0, 16}) {
    QtDialogView* v = &view;
    std::unique_ptr<QtDialogView> big;
    if (pointSize) {
      const QFont original = QApplication::font();
      QFont f = original;
      f.setPointSize(pointSize);
      // The larger font is set only while the view is constructed; the charWidth check below shows
      // the view's base units follow it.
      QApplication::setFont(f);
      big = std::make_unique<QtDialogView>();
      QApplication::setFont(original);
      v = big.get();
      EXPECT_GT(v->BaseUnits().charWidth, view.BaseUnits().charWidth);
    }
    const DialogBaseUnits base = v->BaseUnits();
    const DialogTemplate& t = MainDialogTemplate();
    // The window size is the template size in DLU converted with this view's own base units.
    EXPECT_EQ(v->size(), QSize(DluToPixelsX(t.width, base), DluToPixelsY(t.height, base)));
    for (const ControlTemplate& c : t.controls) ExpectPlaced(v->Control(c.id), c, base);
    // The additions lie inside the dialog and clear of every template control.
    for (const ControlTemplate& a : MainDialogAdditions()) {
      const QRect r = v->Control(a.id)->geometry();
      EXPECT_TRUE(v->rect().contains(r)) << a.id;
      for (const ControlTemplate& c : t.controls)
        if (c.kind != ControlKind::kComboBox && c.id != IDC_UPGRADE) {
          EXPECT_FALSE(r.intersects(v->Control(c.id)->geometry())) << a.id << " / " << c.id;
        }
    }
  }
  // Created as the template says.
  EXPECT_FALSE(W(IDC_UPGRADE)->isVisible());
  EXPECT_FALSE(W(IDC_LOAD)->isEnabled());
  EXPECT_TRUE(static_cast<QLineEdit*>(W(IDC_PATH))->isReadOnly());
  EXPECT_TRUE(static_cast<QComboBox*>(W(IDC_PORT))->isEditable());
  // No push button is a default one; only the focused one takes Enter.
  EXPECT_FALSE(static_cast<QPushButton*>(W(IDC_CONNECT))->isDefault());
}

TEST(QtAboutBox, FollowsTemplate100) {
  CAboutDlg about;
  const DialogTemplate& t = AboutDialogTemplate();
  const DialogBaseUnits base = about.BaseUnits();
  EXPECT_EQ(about.windowTitle(), "About QlbLoader");
  EXPECT_EQ(about.size(), QSize(DluToPixelsX(t.width, base), DluToPixelsY(t.height, base)));
  auto* icon = qobject_cast<QLabel*>(about.Control(0));
  ASSERT_NE(icon, nullptr);
  // The icon label holds a 32x32 pixmap.
  EXPECT_EQ(icon->pixmap().size(), QSize(32, 32));
  EXPECT_EQ(qobject_cast<QLabel*>(about.Control(1))->text(), "QlbLoader Version 1.1");
  EXPECT_THAT(qobject_cast<QLabel*>(about.Control(2))->text().toStdString(), StartsWith("Copyright"));
  auto* ok = qobject_cast<QPushButton*>(about.Control(3));
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->isDefault());
  // The fourth template control is the OK button, whose geometry must equal the template exactly.
  const PixelRect r = DluToPixels(t.controls[3].rect, base);
  EXPECT_EQ(ok->geometry(), QRect(r.x, r.y, r.width, r.height));
  const QList<QSize> sizes = about.windowIcon().availableSizes();
  // The window icon must offer both 16x16 and 32x32 sizes.
  EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)));
}

// What the status line shows, as laid out at its real size: the text the
// label holds, wrapped at word boundaries in its contents rectangle.
struct VisibleStatus {
  QString text;  // as shown, ellipses included
  bool fits = false;
  int lines = 0;
};
VisibleStatus Visible(const QLabel& label) {
  VisibleStatus v;
  v.text = label.text();
  const QRect room = label.contentsRect();
  const QFontMetrics fm = label.fontMetrics();
  // Measures the text as wrapped at word boundaries within the label's contents rectangle, the
  // space it actually has.
  const QRect needed = fm.boundingRect(room, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, v.text);
  // Fits only if wrapping is on, the measured text fits both ways, and the label's height for its
  // width does not exceed its real height.
  v.fits = label.wordWrap() && needed.width() <= room.width() && needed.height() <= room.height() &&
           label.heightForWidth(label.width()) <= label.height();
  // Rounds to the nearest whole line: a needed height of 45 at spacing 16 gives (45 + 8) / 16 = 3.
  v.lines = (needed.height() + fm.lineSpacing() / 2) / fm.lineSpacing();
  return v;
}

// Every line the dialog writes there, fed through the real progress logic,
// shows whole at the dialog's own font and at a large one; where a long path
// cannot fit, the reason and the next step around it still show.
TEST(QtStatusLine, ShowsWholeMessagesAtItsRealSize) {
  const std::string longPort = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  const std::string longPath =
      "/home/technician/Downloads/firmware-releases/2024-11/T42RM/fw-1.1.0.1-release.qlb";
  struct Case {
    const char* name;
    std::function<void(TransferProgress&)> event;
    std::vector<std::string> mustShow;  // pieces that must be visible; all of it if empty
  };
  const std::vector<Case> cases = {
      {"start", [](TransferProgress& p) { p.OnStartFrameSent(kModeBootAndFirmware, 1703936); }, {}},
      {"block", [](TransferProgress& p) { p.OnBlockSent(0, 95, false, true, 0); }, {}},
      {"staged with padding",
       [](TransferProgress& p) {
         StagedImage s;
         s.mode = kModeBootAndFirmware;
         s.size = 1703936;
         s.blocksExpected = 208;
         s.fileBlocks = 17;
         // 17 file blocks plus 191 padding blocks make the 208 expected.
         s.paddingBlocks = 191;
         p.OnImageStaged(s);
       },
       {}},
      {"silence",
       [](TransferProgress& p) {
         p.OnStartFrameSent(kModeFirmware, 100);
         // The clock already stands kSilenceNotice past the start frame when this tick runs.
         p.Tick(true);
       },
       {}},
      {"finished", [](TransferProgress& p) { p.OnImageCrcSent(0xCBF43926); }, {}},
      {"finished, then lost",
       [](TransferProgress& p) {
         p.OnImageCrcSent(0xCBF43926);
         p.OnDeviceLost("hung up");
       },
       {}},
      {"crc mismatch",
       [](TransferProgress& p) {
         p.OnImageRejected(ImageRefusal::kStoredCrcMismatch, 0x11111111, 0x22222222, "");
       },
       {}},
      {"short read",
       [](TransferProgress& p) { p.OnImageRejected(ImageRefusal::kShrunk, 0, 0, "got 10 of 20"); },
       {}},
      {"unreadable long path",
       [&](TransferProgress& p) { p.OnImageRejected(ImageRefusal::kCannotOpen, 0, 0, longPath); },
       {"Image rejected: image file cannot be opened (", ". Load another image"}},
      {"nothing to send, long remark",
       [](TransferProgress& p) {
         p.OnImageRejected(ImageRefusal::kNothingFromFile, 0, 0,
                           "the 100-byte payload ends before offset 0x20000, where firmware mode "
                           "starts sending: all 192 blocks would be padding");
       },
       {"Image rejected: no byte of the image would be sent (the 100-byte payload",
        "). Load another image"}},
      {"lost", [](TransferProgress& p) { p.OnDeviceLost("FIONREAD " "/dev/ttyUSB0: Input/output error"); },
       {}},
      {"port not open", [](TransferProgress& p) { p.OnPortNotOpen(); }, {}},
      {"connected long port",
       [&](TransferProgress& p) {
         p.ShowMessage("Port " + longPort + " open; waiting for the device. Load an image to start");
       },
       {"Port /dev/", " open; waiting for the device. Load an image to start"}},
      {"busy long port",
       [&](TransferProgress& p) {
         p.ShowMessage(OpenFailureMessage(longPort, OpenFailure::kBusy, OsError{}));
       },
       {"Cannot open /dev/", ": another program has it open. Close that program and press Connect"}},
  };
  const QFont original = QApplication::font();
  for (int pointSize : {0, 16}) {
    QFont f = original;
    if (pointSize) f.setPointSize(pointSize);
    // The dialog is laid out for the font it is made with and keeps it.
    QApplication::setFont(f);
    QtDialogView view;
    // Setting the font on the view keeps it after the application font is restored on the next
    // line.
    view.setFont(f);
    QApplication::setFont(original);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* label = qobject_cast<QLabel*>(view.Control(IDC_STATUS));
    ASSERT_NE(label, nullptr);
    if (pointSize) {
      // Confirms the 16-point run really lays out with a taller font than the default.
      EXPECT_GT(label->fontMetrics().height(), QFontMetrics(original).height());
    }
    FakeClock clock;
    // The progress logic writes the status line through the view, as in the real dialog.
    TransferProgress progress(view, clock);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(pointSize) + " pt");
      // Each case starts from the same state: a firmware start frame, a staged image expecting 192
      // blocks, and the clock advanced by kSilenceNotice.
      progress.OnStartFrameSent(kModeFirmware, 100);
      StagedImage staged;
      staged.mode = kModeFirmware;
      staged.blocksExpected = 192;
      progress.OnImageStaged(staged);
      clock.Advance(TransferProgress::kSilenceNotice);
      c.event(progress);
      const VisibleStatus v = Visible(*label);
      EXPECT_TRUE(v.fits) << v.text.toStdString();
      // At most three lines of text may be shown.
      EXPECT_LE(v.lines, 3) << v.text.toStdString() << " in " << label->width() << "x"
                            << label->height() << ", line spacing "
                            << label->fontMetrics().lineSpacing();
      const std::string shown = v.text.toStdString();
      if (c.mustShow.empty()) {
        // With no pieces listed, the label must show the whole status text, with nothing elided.
        EXPECT_EQ(shown, view.StatusText().toStdString());  // nothing left out
      } else {
        for (const std::string& piece : c.mustShow)
          EXPECT_NE(shown.find(piece), std::string::npos) << piece << "\nshown: " << shown;
      }
    }
  }
}

// The real dialog in the Qt view, on the fake serial device.
class QtDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DialogSeams seams;
    // The fake device records into the shared port state, so the test reads openedPath from port.
    seams.device = std::make_unique<FakeSerialDevice>(port);
    seams.clock = &clock;
    // Returns listed as it is at call time, so reassigning listed changes the next scan.
    seams.listPorts = [this] { return listed; };
    dlg = std::make_unique<CQlbLoaderDlg>(view, executor, std::move(seams));
    // Open runs the real dialog's initialisation, which fills the port list from listed.
    view.Open(*dlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  QWidget* W(int id) { return view.Control(id); }

  QtUserThreadExecutor executor;  // outlives the dialog
  QtDialogView view;
  FakeClock clock;
  std::shared_ptr<FakeSerialDevice::Shared> port = std::make_shared<FakeSerialDevice::Shared>();
  std::vector<std::string> listed{"/dev/ttyUSB0", "/dev/ttyUSB1"};  // the system's ports now
  std::unique_ptr<CQlbLoaderDlg> dlg;
};

// Opening the port list lists the ports again, the chosen one kept.
TEST_F(QtDialogTest, OpeningThePortListRescansAndKeepsTheChoice) {
  auto* combo = static_cast<QComboBox*>(W(IDC_PORT));
  combo->setCurrentIndex(1);
  listed = {"/dev/ttyACM0", "/dev/ttyUSB1", "/dev/ttyUSB2"};
  // Changing listed has no effect until the list is opened.
  EXPECT_EQ(combo->count(), 2);  // nothing rescans before the list opens
  combo->showPopup();
  EXPECT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0), "/dev/ttyACM0");
  EXPECT_EQ(combo->itemText(2), "/dev/ttyUSB2");
  // The choice is kept by name; /dev/ttyUSB1 is now at index 1 of the new list.
  EXPECT_EQ(combo->currentText(), "/dev/ttyUSB1");
  combo->hidePopup();
  QTest::mouseClick(W(IDC_CONNECT), Qt::LeftButton);
  // Connect opens the port kept as the choice after the rescan.
  EXPECT_EQ(port->openedPath, "/dev/ttyUSB1");
}

TEST_F(QtDialogTest, WidgetsShowTheDialogStates) {
  EXPECT_EQ(view.windowTitle(), "T42RM-Upgrade  ver.1.1.0  (Jul 25 2008)");
  auto* combo = static_cast<QComboBox*>(W(IDC_PORT));
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->currentText(), "/dev/ttyUSB0");
  EXPECT_TRUE(static_cast<QRadioButton*>(W(IDC_RADIO1))->isChecked());
  EXPECT_FALSE(W(IDC_LOAD)->isEnabled());
  EXPECT_TRUE(view.windowIcon().availableSizes().contains(QSize(32, 32)));

  // A typed name is used whole and not added to the list.
  combo->setFocus();
  // Selecting all first makes the typed name replace the current text.
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), "/dev/pts/77");
  QTest::mouseClick(W(IDC_CONNECT), Qt::LeftButton);
  EXPECT_EQ(port->openedPath, "/dev/pts/77");
  // The list still holds only the two scanned ports.
  EXPECT_EQ(combo->count(), 2);
  EXPECT_TRUE(W(IDC_LOAD)->isEnabled());
  EXPECT_EQ(view.StatusText(), "Port /dev/pts/77 open; waiting for the device. Load an image to start");

  QTest::mouseClick(W(IDC_RADIO4), Qt::LeftButton);
  // The fourth mode button sets the job's mode to kModeModule.
  EXPECT_EQ(dlg->m_job.nMode, kModeModule);

  FileFilter offered;
  // Replaces the file dialog with a stub that records the filter and returns a fixed path.
  view.SetFileChooser([&](const FileFilter& f) {
    offered = f;
    return FileChoice{true, "/nonexistent/dir/m.exx", "m.exx"};
  });
  QTest::mouseClick(W(IDC_LOAD), Qt::LeftButton);
  EXPECT_EQ(offered.description, "user data File (*.exx)");
  EXPECT_EQ(static_cast<QLineEdit*>(W(IDC_PATH))->text(), "/nonexistent/dir/m.exx");
  EXPECT_TRUE(W(IDC_UPGRADE)->isEnabled());
  // Upgrade is enabled yet stays hidden, as the template creates it.
  EXPECT_FALSE(W(IDC_UPGRADE)->isVisible());
  // The chosen file does not exist, so the status line reports it by full path.
  EXPECT_EQ(view.StatusText(), "File not found: /nonexistent/dir/m.exx");
}

TEST_F(QtDialogTest, ContextMenuOpensTheAboutBoxModally) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(350, 120), view.mapToGlobal(QPoint(350, 120)));
  QApplication::sendEvent(&view, &event);
  ASSERT_TRUE(WaitFor([&] { return view.ContextMenu()->isVisible(); }));
  QString title;
  // Registered before the trigger, because the trigger blocks in the About box's modal loop until
  // it closes.
  WhenModalAppears([&](QWidget* w) {
    title = w->windowTitle();
    auto* about = dynamic_cast<CAboutDlg*>(w);
    ASSERT_NE(about, nullptr);
    // Control 3 is the OK button; clicking it ends the modal loop.
    QTest::mouseClick(about->Control(3), Qt::LeftButton);  // OK
  });
  // The About entry is taken as the menu's last action.
  QAction* action = view.ContextMenu()->actions().back();
  // The menu is hidden before triggering, so only the About box is modal.
  view.ContextMenu()->hide();
  action->trigger();  // returns when the About box has ended
  EXPECT_EQ(title, "About QlbLoader");
  // No modal widget remains after OK.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace t42rm::app
