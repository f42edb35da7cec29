// End to end: the Qt dialog on a real pseudo-terminal, the device simulator on
// its other end, a channel data upgrade started by clicking Load, in real time.
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/QlbLoaderDlg.h"
#include "app/qt/qt_dialog_view.h"
#include "app/qt/qt_executor.h"
#include "common/base_global.h"
#include "platform/posix/pseudo_terminal.h"
#include "platform/serial_device.h"
#include "sim/device_simulator.h"
#include "tests/app/qt_test_support.h"

namespace t42rm::app {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using testing::WaitFor;

TEST(DialogEndToEnd, ChannelUpgradeFromLoadToFinishedAgainstTheSimulator) {
  PseudoTerminal pty;
  OsError error;
  // The dialog opens the slave path below and the simulator drives the master end; if no
  // pseudo-terminal can be had, the assert prints the OS error.
  ASSERT_TRUE(OpenPseudoTerminal(pty, error)) << error.Describe();

  // Two blocks of data and a blank one: about 2.5 s of real block pacing.
  std::vector<uint8_t> image(3 * kBlockSize, 0xFF);
  // The first two blocks get a pattern (i * 13 + 1, wrapping at 256) so they hold data; the third
  // stays all 0xFF, the one blank block the verdict expects.
  for (size_t i = 0; i < 2 * kBlockSize; ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
  // The process id keeps parallel runs from sharing one file.
  const fs::path imagePath =
      fs::temp_directory_path() / ("t42rm-e2e-" + std::to_string(::getpid()) + ".qlu");
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the dialog reads it.
  std::ofstream(imagePath, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

  sim::SimulatorOptions options;
  options.expectedMode = kModeChannel;
  // 20 s gives the window time to appear and the clicks time to reach Load before the simulator
  // stops waiting for the start.
  options.startTimeoutMs = 20000;
  sim::DeviceSimulator simulator(*pty.master, MonotonicClock(), options);
  sim::SimResult verdict;
  std::atomic<bool> simDone{false};
  // Run blocks until the device reaches its verdict, so it gets its own thread; simDone tells the
  // wait below that it has returned.
  std::thread simThread([&] {
    verdict = simulator.Run();
    simDone = true;
  });

  {
    // This scope ends the dialog, and with it its port, before the verdict is read and the image
    // removed.
    QtUserThreadExecutor executor;
    QtDialogView view;
    CQlbLoaderDlg dlg(view, executor);
    view.Open(dlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    auto* combo = static_cast<QComboBox*>(view.Control(IDC_PORT));
    // The slave path is typed into the editable combo, since the port lister need not show it.
    combo->setEditText(QString::fromStdString(pty.slavePath));
    QTest::mouseClick(view.Control(IDC_CONNECT), Qt::LeftButton);
    // Load becomes enabled only once the port has opened; on failure the status line says why.
    ASSERT_TRUE(view.Control(IDC_LOAD)->isEnabled()) << view.StatusText().toStdString();
    // The third radio button selects channel data, the mode the simulator expects.
    QTest::mouseClick(view.Control(IDC_RADIO3), Qt::LeftButton);

    FileFilter offered;
    // This replaces the native chooser: it records the filter it is offered and picks the image at
    // once.
    view.SetFileChooser([&](const FileFilter& f) {
      offered = f;
      return FileChoice{true, imagePath.string(), imagePath.filename().string()};
    });
    QTest::mouseClick(view.Control(IDC_LOAD), Qt::LeftButton);
    // Channel data mode offers the .qlu filter.
    EXPECT_EQ(offered.description, "user data File (*.qlu)");

    auto* bar = static_cast<QProgressBar*>(view.Control(IDC_PROGRESS));
    // Both must hold: the simulator has returned and the dialog reports Finished; 30 s leaves
    // ample room over the pacing.
    const bool finished = WaitFor(
        [&] { return simDone.load() && view.StatusText().startsWith(QLatin1String("Finished")); },
        30000);
    EXPECT_TRUE(finished) << view.StatusText().toStdString();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(bar->text().toStdString(), "Done");
    char crc[16];
    // Eight lower-case hex digits and the terminating NUL fit in 16 bytes.
    std::snprintf(crc, sizeof crc, "%08x", Crc32(image.data(), image.size()));
    EXPECT_EQ(view.StatusText().toStdString(),
              std::string("Finished: 3 blocks, CRC-32 ") + crc +
                  ". Close the tool or Load another image");
    EXPECT_EQ(static_cast<QLineEdit*>(view.Control(IDC_PATH))->text().toStdString(),
              imagePath.string());
    // The simulator is still running only when the wait timed out; cancelling it lets the join
    // return.
    if (!simDone) simulator.Cancel();
    simThread.join();
  }

  EXPECT_TRUE(verdict.ok) << verdict.Summary();
  EXPECT_EQ(verdict.mode, kModeChannel);
  EXPECT_EQ(verdict.imageSize, image.size());
  // Three blocks in all, of which one, the all-0xFF third, counted as blank.
  EXPECT_EQ(verdict.blocksReceived, 3);
  EXPECT_EQ(verdict.blanks, 1);
  EXPECT_EQ(verdict.imageCrc, Crc32(image.data(), image.size()));
  // The error_code overload leaves a failed removal unreported instead of throwing.
  std::error_code ec;
  fs::remove(imagePath, ec);
}

}  // namespace
}  // namespace t42rm::app
