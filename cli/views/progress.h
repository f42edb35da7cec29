// What the user sees of a transfer: a meter that counts blocks, bytes and time,
// and the views that show it (a bar on a terminal, one line per 10 % otherwise,
// only the final line with --quiet, JSON lines for scripts).
//
// Threads: a meter and a view belong to the thread that runs the transfer
// (the user thread); nothing here locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/views/console.h"
#include "cli/views/progress_meter.h"
#include "common/upgrade_types.h"
#include "protocol/transfer_observer.h"

namespace t42rm::cli {

struct SessionInfo {
  std::string port;
  std::string image;  // as given on the command line
  UpgradeMode mode = 0;
  int64_t size = 0;
  uint32_t blocks = 0;      // planned
  uint32_t dataBlocks = 0;  // planned, not blank
  uint32_t fileBlocks = 0;     // planned, holding bytes of the image
  uint32_t paddingBlocks = 0;  // planned, zero fill after the image's end
};

struct BlockEvent {
  uint32_t offset = 0;
  uint32_t index = 0;
  bool blank = false;
  bool repeat = false;
  uint32_t crc = 0;
};

struct Outcome {
  int exitStatus = 0;
  std::string message;  // failures: the one line that says what went wrong
  uint32_t imageCrc = 0;
  double seconds = 0;
};

class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void Begin(const SessionInfo& /*info*/) {}
  virtual void StartFrameSent(UpgradeMode /*mode*/, int32_t /*size*/) {}
  virtual void Staged(const StagedImage& /*image*/) {}
  virtual void Block(const BlockEvent& /*block*/, const ProgressMeter& /*meter*/) {}
  // Tick is called about once a second while a transfer waits, if wanted.
  virtual bool WantsTicks() const { return false; }
  virtual void Tick(const ProgressMeter& /*meter*/) {}
  virtual void Note(const std::string& /*text*/) {}
  // The last call: success (exit 0) or failure.
  virtual void End(const Outcome& outcome, const ProgressMeter* meter) = 0;
};

enum class ViewKind { kAuto, kQuiet, kJson };
std::unique_ptr<ProgressView> MakeView(ViewKind kind, const Console& console);

}  // namespace t42rm::cli
