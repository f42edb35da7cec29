// What both batch modes (several ports, the station) do before any port is
// opened: read the image once into a private copy, check and identify that
// copy for the record, open the record file, and find this program to start
// it once per device on the copy; and what stops them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/batch_view.h"
#include "cli/device_record.h"
#include "cli/device_runner.h"
#include "cli/exit_status.h"
#include "cli/image_copy.h"
#include "cli/os_console.h"
#include "cli/run_identity.h"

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
  RecordSettings record;  // what the record says beyond the transfer; --summary
};

struct BatchSetup {
  ChildCommand command;  // its image is the private copy
  ImageIdentity image;   // the copy's bytes, named as the user named the file
  std::unique_ptr<ImageCopy> imageCopy;  // kept until every device has ended
  RunIdentity run;
};

// At the end of a batch or shift: the --summary files, if asked for; a
// failure to write them is said on the view (the record file has every unit).
void FinishRun(const BatchOptions& options, const std::vector<events::Device>& records,
               BatchView& view);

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
