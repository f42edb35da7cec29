// One device of a batch (several ports at once, or the station) as the parent
// process knows it: a line of state, updated from the event lines of the
// `flash --json` child that upgrades it and from the child's exit. Also the
// exit status of a whole batch. Pure functions; no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/views/events.h"

namespace t42rm::cli {

enum class DevicePhase {
  kQueued,     // not started yet: waiting for its turn (--jobs) or for its retry
  kWaiting,    // started; the device has not answered the start frame yet
  kStreaming,  // blocks are going out
  kDone,       // the overall CRC was sent (exit 0)
  kFailed,     // ended otherwise; exitStatus and message say how
};

// What became of a device, as the screen, the summary and the batch's counts
// name it. A device stopped by an interruption (exit 128 and above:
// Ctrl-C, a closed output) is unfinished, not failed: it was left on purpose.
enum class DeviceOutcome { kRunning, kDone, kFailed, kUnfinished };

struct DeviceState {
  std::string port;
  std::string label;  // the slot's --slot-label, shown instead of the port ("" for none)
  DevicePhase phase = DevicePhase::kWaiting;
  uint32_t done = 0;      // blocks up to the furthest one sent
  uint32_t expected = 0;  // blocks the device will ask for (planned until staged)
  uint32_t dataBlocks = 0;
  uint32_t blankBlocks = 0;
  uint32_t repeats = 0;
  std::string imageCrc;  // hex, once staged
  int exitStatus = -1;   // -1 while running
  std::string message;   // a failure's one line
  double seconds = 0;    // running: so far; ended: the whole upgrade
  int attempt = 0;       // with --retries: the try, from 1; 0 without
  bool retryFollows = false;  // this try failed and another one was started

  // What the screens call the device: its slot label, else its port.
  const std::string& Name() const { return label.empty() ? port : label; }

  bool Ended() const { return phase == DevicePhase::kDone || phase == DevicePhase::kFailed; }
  DeviceOutcome Outcome() const;
  int Percent() const;
};

// Applies one event of the child.
void ApplyEvent(DeviceState& device, const events::FlashEvent& event);

// The child has ended with exitCode (or was ended by signal, exitCode -1).
// lastError: its last line on stderr, the reason when no event gave one.
void ApplyExit(DeviceState& device, int exitCode, int signal, const std::string& lastError);

// How serious an exit status is, for the status of a batch: an interrupted
// run first (devices were left unfinished on purpose), then a device lost
// mid-transfer (a half-written unit to recover), a silent device (also left
// half-written), a port that could not be opened (the unit was not touched),
// an image refused (not touched, or told to reject), usage, and done.
int ExitSeverity(int exitStatus);
// The more serious of two statuses (a on a tie).
int WorseExitStatus(int a, int b);
// The most serious status among the devices' (0 for none).
int BatchExitStatus(const std::vector<int>& statuses);
// The status a batch ends with: the most serious of its devices', except that
// our own stop (stop: its signal number, 0 for none) is the status whenever a
// device was left unfinished, whatever that device's process said.
int BatchEndStatus(int worstStatus, int stop);

// Whether a unit that ended with exitStatus is tried again under --retries:
// only a unit that went silent or was lost (the line or the unit's power
// failed; a new try may well succeed). A refused image, a port that cannot be
// opened, a unit looping on one block, a usage error and an interruption are
// never retried: trying again would end the same way or override the user.
bool Retryable(int exitStatus);

// "/dev/ttyUSB0" -> "ttyUSB0", "\\.\COM10" -> "COM10"; the bare name of a port path,
// for file names.
std::string PortBaseName(const std::string& port);

}  // namespace t42rm::cli
