// Why a run (one flash, a batch, the station) must stop now.
#pragma once

#include "cli/flash/exit_status.h"
#include "platform/console.h"

namespace t42rm::cli {

// The stop as a signal number: the user's signal first, then an output found
// closed (the reader of a pipe ended; outputClosed: as the view or console
// found it); 0 while the run may go on. Any thread.
inline int StopReason(const InterruptWatcher& interrupt, bool outputClosed) {
  if (const int sig = interrupt.Caught()) return sig;
  return outputClosed ? kSignalOutputClosed : 0;
}

}  // namespace t42rm::cli
