// Exit statuses of t42rm-upgrade; scripts rely on them, so they never change.
#pragma once

namespace t42rm::cli {

enum ExitStatus : int {
  kExitDone = 0,
  kExitUsage = 1,            // bad command line, unwritable trace file
  kExitImageRefused = 2,     // refused before sending, or rejected by the device
  kExitPortFailed = 3,       // missing, busy, permission denied, not a serial device
  kExitDeviceSilent = 4,     // no frame from the device for --timeout seconds
  kExitDeviceLost = 5,       // hung up or unplugged during the transfer
  kExitDeviceLooping = 6,    // asked for one block again more than --repeat-limit times
  kExitInterruptBase = 128,  // + the signal: 130 for Ctrl-C
  kExitOutputClosed = 141,   // stdout closed (a pipe's reader ended): stopped cleanly
};

// The stop reason of a closed output, as a signal number: SIGPIPE's, whose
// status 141 shells already report for a pipeline whose reader went away.
inline constexpr int kSignalOutputClosed = kExitOutputClosed - kExitInterruptBase;

}  // namespace t42rm::cli
