// One device of a batch (several ports at once, or the station) as the parent
// process knows it: a line of state, updated from the event lines of the
// `flash --json` child that upgrades it and from the child's exit. Also the
// exit status of a whole batch. Pure functions; no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/events.h"

namespace t42rm::cli {

enum class DevicePhase {
  kWaiting,    // started; the device has not answered the start frame yet
  kStreaming,  // blocks are going out
  kDone,       // the overall CRC was sent (exit 0)
  kFailed,     // ended otherwise; exitStatus and message say how
};

struct DeviceState {
  std::string port;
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

  bool Ended() const { return phase == DevicePhase::kDone || phase == DevicePhase::kFailed; }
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
// The most serious status among the devices' (0 for none).
int BatchExitStatus(const std::vector<int>& statuses);

// "ttyUSB0" -> "ttyUSB0"; the bare name of a port path, for file names.
std::string PortBaseName(const std::string& port);

}  // namespace t42rm::cli
