#include "cli/batch_setup.h"

#include <cmath>

#include "cli/exit_status.h"
#include "cli/image_mode.h"
#include "cli/run_summary.h"
#include "platform/child_processes.h"
#include "platform/output_file.h"
#include "protocol/image_check.h"

namespace t42rm::cli {

std::optional<BatchSetup> PrepareBatch(const BatchOptions& o, BatchView& view, RecordFile& record,
                                       int& status) {
  auto fail = [&](int s, const std::string& message) -> std::optional<BatchSetup> {
    view.Note("t42rm-upgrade: " + message);
    status = s;
    return std::nullopt;
  };
  // NaN passes a "greater than zero" check; it would reach every child.
  if (!std::isfinite(o.timeoutSeconds) || o.timeoutSeconds <= 0)
    return fail(kExitUsage, "--timeout must be a positive number of seconds");
  std::string why;
  const auto run = MakeRunIdentity(o.record, why);
  if (!run) return fail(kExitUsage, why);
  const ModeChoice choice = ChooseMode(o.image, o.mode, o.force);
  if (!choice.mode) return fail(kExitImageRefused, choice.error);
  if (!choice.warning.empty()) view.Note("t42rm-upgrade: " + choice.warning);
  // Every device gets the bytes checked here, read once: a file replaced on
  // disk during the batch never reaches a unit unchecked and unrecorded.
  BatchSetup setup;
  setup.run = *run;
  setup.imageCopy = ImageCopy::Make(o.image, why);
  const ImageReport plan = InspectImage(setup.imageCopy ? setup.imageCopy->path() : o.image,
                                        choice.mode);
  if (!plan.Accepted())
    return fail(kExitImageRefused, "image refused: " + o.image + ": " +
                                       ImageProblemText(plan.problem) + " (" + plan.detail + ")");
  if (!setup.imageCopy) return fail(kExitImageRefused, "image refused: " + o.image + ": " + why);
  if (!IdentifyImage(setup.imageCopy->path(), choice.mode, setup.image))
    return fail(kExitImageRefused, "image refused: " + o.image + ": cannot be read");
  // The record names the file the user gave, not the copy.
  NameImage(o.image, setup.image);
  if (!o.log.empty() && IsSameFile(o.log, o.image))
    return fail(kExitUsage, "the record file " + o.log + " is the image itself; give another name");
  if (!o.log.empty() && !record.Open(o.log, {o.image})) return fail(kExitUsage, record.error());
  // Said now, not at the end of a shift: the summary files replace what they name.
  if (!o.record.summary.empty())
    for (const std::string& out : {o.record.summary, SummaryJsonPath(o.record.summary)})
      if (IsSameFile(out, o.image) || (!o.log.empty() && (out == o.log || IsSameFile(out, o.log))))
        return fail(kExitUsage,
                    "the summary " + out + " is the image or the record file; give another name");
  setup.command.program = o.program.empty() ? SelfExecutablePath() : o.program;
  if (setup.command.program.empty())
    return fail(kExitUsage, "cannot find this program's own path to start it per device");
  setup.command.image = setup.imageCopy->path();
  setup.command.mode = choice.mode;
  setup.command.timeoutSeconds = o.timeoutSeconds;
  setup.command.repeatLimit = o.repeatLimit;
  setup.command.force = o.force;
  setup.command.trace = o.trace;
  setup.command.traceAppend = o.traceAppend;
  return setup;
}

void FinishRun(const BatchOptions& o, const std::vector<events::Device>& records,
               BatchView& view) {
  if (o.record.summary.empty()) return;
  std::string why;
  if (!WriteSummary(o.record.summary, records, {o.image, o.log}, why))
    view.Note("t42rm-upgrade: " + why);
}

}  // namespace t42rm::cli
