// What both batch modes (several ports, the station) do before any port is
// opened: read the image once into a private copy, check and identify that
// copy for the record, open the record file, and find this program to start
// it once per device on the copy.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch/batch_view.h"
#include "cli/batch/device_record.h"
#include "cli/batch/device_runner.h"
#include "cli/flash/exit_status.h"
#include "cli/flash/flash_settings.h"
#include "cli/batch/image_copy.h"
#include "platform/console.h"
#include "cli/batch/run_identity.h"

namespace t42rm::cli {

struct BatchOptions {
  FlashSettings flash;  // its trace per device: TRACE.<port's name>
  std::string log;      // the record file, appended
  std::string program;  // the tool to start per device; empty: this program
  RunLimits limits;     // --jobs, --retries
  SlotLabels labels;    // --slot-label
  // The run's own command line without its ports, for the command that runs
  // the failed ports again (empty: none is printed).
  std::vector<std::string> rerunWords;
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

}  // namespace t42rm::cli
