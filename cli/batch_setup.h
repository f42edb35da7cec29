// What both batch modes (several ports, the station) do before any port is
// opened: check the image once, identify it for the record, open the record
// file, and find this program to start it once per device; and what stops
// them.
#pragma once

#include <optional>
#include <string>

#include "cli/batch_view.h"
#include "cli/device_record.h"
#include "cli/device_runner.h"
#include "cli/exit_status.h"
#include "cli/os_console.h"

namespace t42rm::cli {

struct BatchOptions {
  std::string image;
  std::optional<UpgradeMode> mode;  // none: from the extension
  double timeoutSeconds = 30;
  bool force = false;
  std::string trace;  // per device: TRACE.<port's name>
  bool traceAppend = false;
  std::string log;    // the record file, appended
  int repeatLimit = kDefaultBlockRepeatLimit;
  std::string program;  // the tool to start per device; empty: this program
};

struct BatchSetup {
  ChildCommand command;
  ImageIdentity image;
};

// None when the batch must not start; status is then its exit status and the
// view has been told why.
std::optional<BatchSetup> PrepareBatch(const BatchOptions& options, BatchView& view,
                                       RecordFile& record, int& status);

// Why a batch must stop now, as a signal number: the user's signal, or the
// view's output closed; 0 while it may go on.
inline int StopReason(const InterruptWatcher& interrupt, const BatchView& view) {
  if (const int sig = interrupt.Caught()) return sig;
  return view.OutputClosed() ? kSignalOutputClosed : 0;
}

}  // namespace t42rm::cli
