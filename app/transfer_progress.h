// The progress bar and status line of the main dialog, fed by the client's
// transfer events. The bar counts the mode's blocks plus one final step, the
// overall CRC, so it reaches its maximum only when the transfer has finished.
//
// Silence: when a transfer is active and no device frame that moves it has
// arrived for kSilenceNotice (measured on the injected clock at each Tick), the
// status line says so once; the transfer is not touched, and the next such
// frame's event replaces the notice. Frames the client cannot use (unknown
// codes, requests out of place) do not count: a device that sends only those
// is as stuck as a silent one. A device that asks for one block again past
// the owner's limit ends the transfer, and the line says so. A device lost
// after a finished transfer (it restarts) leaves the finished line in place,
// marked as disconnected. Every end says
// what to do next, and a failed end shows on the bar too (ProgressState).
//
// Threads: user thread only (events come from inside the client's operations).
#pragma once

#include <chrono>
#include <string>

#include "app/dialog_view.h"
#include "common/clock.h"
#include "protocol/transfer_observer.h"

namespace t42rm::app {

class TransferProgress final : public TransferObserver {
 public:
  static constexpr std::chrono::seconds kSilenceNotice{30};

  TransferProgress(DialogView& view, Clock& clock);

  // The dialog's periodic tick; transferActive is the client's flag.
  void Tick(bool transferActive);
  // A line of the dialog's own (connect result, missing file).
  void ShowMessage(const std::string& text);

  const std::string& Status() const { return m_status; }
  int Value() const { return m_value; }
  int Maximum() const { return m_maximum; }
  ProgressState State() const { return m_state; }

  void OnStartFrameSent(UpgradeMode mode, int32_t size) override;
  void OnDeviceProgress() override;
  void OnRepeatLimit(uint32_t index, int32_t limit) override;
  void OnImageStaged(const StagedImage& image) override;
  void OnBlockSent(uint32_t offset, uint32_t index, bool blank, bool repeat,
                   uint32_t crc) override;
  void OnImageCrcSent(uint32_t crc) override;
  void OnImageRejected(ImageRefusal reason, uint32_t storedCrc, uint32_t computedCrc,
                       const std::string& detail) override;
  void OnPortNotOpen() override;
  void OnDeviceLost(const std::string& detail) override;

 private:
  void SetStatus(std::string text);
  void SetBar(int value, int maximum);
  void SetState(ProgressState state);
  // A transfer ended without its CRC: the line says why and what to do next.
  void Fail(std::string text);
  void StopWaiting() { m_waiting = false; }

  DialogView& m_view;
  Clock& m_clock;
  std::string m_status;
  int m_value = 0;
  int m_maximum = 1;
  ProgressState m_state = ProgressState::kRunning;
  std::string m_outcome;      // "Finished: 3 blocks, CRC-32 ..." of the last transfer
  UpgradeMode m_mode = 0;
  uint32_t m_blocks = 0;      // blocks the staged image streams
  uint32_t m_blocksDone = 0;  // distinct blocks sent so far
  bool m_waiting = false;     // a transfer of ours is under way
  bool m_noticeShown = false;
  bool m_finished = false;    // the status line shows a finished transfer
  Clock::TimePoint m_lastFrame{};
};

// "Channel data" and so on: the mode as the status line names it.
const char* ModeTitle(UpgradeMode mode);

}  // namespace t42rm::app
