// `flash`: one upgrade of a device on a serial port, as the dialog runs it
// (open the link, record the job, send the mode's start frame, then answer the
// device until the overall CRC is out), with the checks, timeout, interruption
// and reporting of the command line around it.
//
// Threads: RunFlash runs on the calling thread, which becomes the client's
// user thread: it runs every hand-off of the reader thread and every protocol
// step. interrupted may be polled from it at any time (non-zero: the signal).
// Given a watcher, the session sleeps until the next frame, the timeout or a
// signal (no periodic wake-up); without one it polls interrupted ten times a
// second.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/flash/flash_settings.h"
#include "platform/console.h"
#include "cli/views/progress.h"
#include "common/clock.h"
#include "common/log_sink.h"
#include "common/upgrade_types.h"
#include "protocol/cSerialClient1.h"
#include "platform/serial_device.h"
#include "protocol/image_check.h"
#include "serial/event_loop.h"

namespace t42rm::cli {

// What a session talks through. Empty: this OS's serial device opened by the
// port's name, and the monotonic clock. The demo passes the client end of an
// in-memory line; tests may pass a fake clock.
struct FlashSeams {
  std::unique_ptr<SerialDevice> device;
  Clock* clock = nullptr;
  // Given, the session sleeps until the next frame, its timeout or a signal;
  // without, it polls interrupted ten times a second.
  InterruptWatcher* watcher = nullptr;
};

// Returns the exit status (cli/flash/exit_status.h); the view has been told the
// outcome when it returns.
int RunFlash(const std::string& port, const FlashSettings& settings, ProgressView& view,
             const std::function<int()>& interrupted, FlashSeams seams = {});

// The trace line of a device frame, level 4 as the client's other received
// frames: "Recv[DevNextBlock-Header]: code 0x1021, status 0x0, length 0x0, param 0x0".
std::string ReceivedFrameLine(const FrameHeader& header);

// The one line for a device that vanished during a transfer, in the user's
// words first and the system's in parentheses at the end. where is
// "after ..." or "during block K of N" (cut while the block was written).
std::string DeviceLostMessage(const std::string& where, const std::string& systemDetail);

// The client as the command line drives it: owner of its own job, observer of
// its own transfer.
class FlashSession final : public cSerialClient1, public ClientOwner {
 public:
  FlashSession(ProgressView& view, LogSink* trace, FlashSeams seams = {});
  ~FlashSession() override;

  // Runs the transfer of an image that passed InspectImage for mode; a
  // timeout outside IsValidTimeoutSeconds counts as the longest.
  Outcome Run(const std::string& port, const std::string& image, UpgradeMode mode,
              const ImageReport& plan, double timeoutSeconds,
              const std::function<int()>& interrupted, InterruptWatcher* watcher = nullptr);
  // Device frames that were not used and not shown one by one.
  static constexpr int kFrameWarningsShown = 5;
  const ProgressMeter& Meter() const { return meter_; }

 private:
  class Events;
  void Finish(int exitStatus, std::string message, uint32_t crc = 0);
  // Ends the transfer on a stop request (a signal number, or an output closed).
  void Stop(int sig, const std::string& where);
  // "after block 3 of 40", "after the start frame", or "during block 4 of
  // 40" when the line went away while that block was written.
  std::string Where() const;
  void WakeIfStopped();

  Clock::TimePoint Now() const { return clock_.Now(); }

  Clock& clock_;
  ProgressView& view_;
  EventLoop loop_;
  std::unique_ptr<Events> events_;
  ProgressMeter meter_;
  Clock::TimePoint lastHeard_{};
  bool finished_ = false;
  int unusedFrames_ = 0;         // OnProtocolError events of this transfer
  int unusedSinceProgress_ = 0;  // ... since the last frame that moved it
  std::optional<uint32_t> cutBlock_;  // index of the block the line went away in
  const std::function<int()>* stopRequested_ = nullptr;  // while Run waits
  Outcome outcome_;
};

}  // namespace t42rm::cli
