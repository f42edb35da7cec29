/*
 * Turns the events of an upgrade transfer into the view's progress bar, bar state and status line,
 * and watches for a silent device. OnStartFrameSent and OnImageStaged reset the block counts and
 * start waiting. OnBlockSent moves the bar, and OnImageCrcSent fills it and marks the transfer
 * finished. Fail, reached from the rejection, port, repeat-limit and loss events, marks it failed.
 * m_finished and m_outcome let a device lost after a finished upgrade keep the finished line on
 * screen.
 */
#include "app/transfer_progress.h"

#include <algorithm>
#include <cstdio>

#include "common/visible_text.h"

namespace t42rm::app {
namespace {

// "Input/output error" of "FIONREAD /dev/ttyUSB0: Input/output error": the
// port is known to the user already, the operation means nothing to them.
std::string SystemReason(const std::string& detail) {
  // Keeps the text after the last ": ". For example, "FIONREAD /dev/ttyUSB0: Input/output error"
  // gives "Input/output error". A detail without ": " comes back whole, so an empty detail stays
  // empty.
  const size_t colon = detail.rfind(": ");
  return colon == std::string::npos ? detail : detail.substr(colon + 2);
}

}  // namespace

const char* ModeTitle(UpgradeMode mode) {
  switch (mode) {
    case kModeFirmware: return "Firmware";
    case kModeBootAndFirmware: return "Boot loader and firmware";
    case kModeModule: return "Module";
    case kModeChannel: return "Channel data";
    default: return "Unknown mode";
  }
}

TransferProgress::TransferProgress(DialogView& view, Clock& clock)
    : m_view(view), m_clock(clock) {}

void TransferProgress::SetStatus(std::string text) {
  // Lines quote file and port names: shown as text, as on the command line.
  m_status = VisibleText(text);
  m_view.SetStatusText(m_status);
}

void TransferProgress::SetBar(int value, int maximum) {
  // The maximum is at least 1 and the value is clamped into 0..maximum, so SetBar(5, 0) shows 1 of
  // 1. The stored maximum is what OnImageCrcSent fills to.
  m_maximum = std::max(1, maximum);
  m_value = std::clamp(value, 0, m_maximum);
  m_view.SetProgress(m_value, m_maximum);
}

void TransferProgress::SetState(ProgressState state) {
  m_state = state;
  m_view.SetProgressState(state);
}

void TransferProgress::Fail(std::string text) {
  StopWaiting();
  // With m_finished cleared, a later OnDeviceLost reports a loss instead of repeating an earlier
  // finished outcome.
  m_finished = false;
  SetState(ProgressState::kFailed);
  SetStatus(std::move(text));
}

void TransferProgress::ShowMessage(const std::string& text) {
  m_finished = false;
  SetStatus(text);
}

void TransferProgress::Tick(bool transferActive) {
  // The notice shows at most once per silence: m_noticeShown is set here and cleared only by
  // OnDeviceProgress and OnStartFrameSent.
  if (!m_waiting || !transferActive || m_noticeShown) return;
  if (m_clock.Now() - m_lastFrame < kSilenceNotice) return;
  m_noticeShown = true;
  char line[96];
  std::snprintf(line, sizeof line,
                "No frame from the device for %d s; still waiting. Check the cable and the "
                "device's power",
                static_cast<int>(kSilenceNotice.count()));
  SetStatus(line);
}

void TransferProgress::OnStartFrameSent(UpgradeMode mode, int32_t size) {
  m_mode = mode;
  m_blocks = 0;
  m_blocksDone = 0;
  m_waiting = true;
  m_finished = false;
  m_noticeShown = false;
  m_lastFrame = m_clock.Now();
  // An empty bar of 1 stands until OnImageStaged knows how many blocks there are.
  SetBar(0, 1);
  SetState(ProgressState::kRunning);
  char line[128];
  std::snprintf(line, sizeof line, "%s: start sent, %d bytes; waiting for the device",
                ModeTitle(mode), static_cast<int>(size));
  SetStatus(line);
}

void TransferProgress::OnDeviceProgress() {
  m_lastFrame = m_clock.Now();
  m_noticeShown = false;
}

void TransferProgress::OnRepeatLimit(uint32_t index, int32_t limit) {
  char line[160];
  std::snprintf(line, sizeof line,
                "Stopped: the device asked for block %u again more than %d times. Check the "
                "cable, then press Upgrade",
                index + 1, static_cast<int>(limit));
  Fail(line);
}

void TransferProgress::OnImageStaged(const StagedImage& image) {
  m_mode = image.mode;
  m_blocks = image.blocksExpected;
  m_blocksDone = 0;
  m_waiting = true;
  // One step more than the block count is left for the image CRC. With 4 blocks the bar reaches 4
  // of 5 after the last block, and 5 of 5 only in OnImageCrcSent.
  SetBar(0, static_cast<int>(m_blocks) + 1);
  char line[160];
  if (image.paddingBlocks > 0) {
    std::snprintf(line, sizeof line, "%s: %u bytes, %u blocks (%u with the image, %u padding)",
                  ModeTitle(image.mode), image.size, image.blocksExpected, image.fileBlocks,
                  image.paddingBlocks);
  } else {
    std::snprintf(line, sizeof line, "%s: %u bytes, %u blocks", ModeTitle(image.mode),
                  image.size, image.blocksExpected);
  }
  SetStatus(line);
}

void TransferProgress::OnBlockSent(uint32_t /*offset*/, uint32_t index, bool blank, bool repeat,
                                   uint32_t /*crc*/) {
  // The max keeps the bar from moving back when the device asks for an earlier block again. After
  // blocks 0 to 2, a repeat of block 1 leaves m_blocksDone at 3. The min below keeps the bar short
  // of the CRC step.
  m_blocksDone = std::max(m_blocksDone, index + 1);
  SetBar(static_cast<int>(std::min(m_blocksDone, m_blocks)), static_cast<int>(m_blocks) + 1);
  char line[128];
  const unsigned k = index + 1;
  if (repeat) {
    std::snprintf(line, sizeof line, "Block %u of %u sent again (the device asked for it)", k,
                  m_blocks);
  } else if (blank) {
    std::snprintf(line, sizeof line, "Block %u of %u blank, announced only", k, m_blocks);
  } else {
    std::snprintf(line, sizeof line, "Block %u of %u sent", k, m_blocks);
  }
  SetStatus(line);
}

void TransferProgress::OnImageCrcSent(uint32_t crc) {
  StopWaiting();
  m_finished = true;
  SetBar(m_maximum, m_maximum);
  SetState(ProgressState::kFinished);
  char line[128];
  std::snprintf(line, sizeof line, "Finished: %u block%s, CRC-32 %08x.", m_blocks,
                m_blocks == 1 ? "" : "s", crc);
  // m_outcome holds the finished line without its hint, so that OnDeviceLost can append a
  // different hint to it.
  m_outcome = line;
  SetStatus(m_outcome + " Close the tool or Load another image");
}

void TransferProgress::OnImageRejected(ImageRefusal reason, uint32_t storedCrc,
                                       uint32_t computedCrc, const std::string& detail) {
  SetBar(0, 1);
  std::string line = "Image rejected: ";
  if (reason == ImageRefusal::kStoredCrcMismatch) {
    char crcs[96];
    std::snprintf(crcs, sizeof crcs, "CRC-32 mismatch (stored %08x, computed %08x)", storedCrc,
                  computedCrc);
    line += crcs;
  } else {
    line += ImageRefusalText(reason);
    // The detail (often a path) goes last: if anything must give way, it does.
    if (!detail.empty()) line += " (" + detail + ")";
  }
  Fail(line + ". Load another image");
}

void TransferProgress::OnPortNotOpen() {
  Fail("Port not open: nothing was sent. Press Connect, then Load");
}

void TransferProgress::OnDeviceLost(const std::string& detail) {
  StopWaiting();
  if (m_finished) {
    // A device that restarts after its upgrade: the outcome stays readable.
    m_finished = false;
    SetStatus(m_outcome + " Device disconnected; press Connect to upgrade again");
    return;
  }
  std::string line = "Device lost: check the cable and press Connect";
  // A detail such as "open /dev/ttyUSB0: No such device" adds " (No such device)"; an empty detail
  // adds no parentheses.
  const std::string reason = SystemReason(detail);
  if (!reason.empty()) line += " (" + reason + ")";
  Fail(line);
}

}  // namespace t42rm::app
