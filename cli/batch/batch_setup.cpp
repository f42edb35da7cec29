#include "cli/batch/batch_setup.h"

#include "cli/batch/run_summary.h"
#include "cli/flash/exit_status.h"
#include "cli/flash/image_mode.h"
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
  const FlashSettings& flash = o.flash;
  // Checked here too: a value the option would refuse would reach every child.
  if (!IsValidTimeoutSeconds(flash.timeoutSeconds))
    return fail(kExitUsage, TimeoutError(TimeoutText(flash.timeoutSeconds)));
  std::string why;
  const auto run = MakeRunIdentity(o.record, why);
  if (!run) return fail(kExitUsage, why);
  const ModeChoice choice = ChooseMode(flash.image, flash.mode, flash.force);
  if (!choice.mode) return fail(kExitImageRefused, choice.error);
  if (!choice.warning.empty()) view.Note("t42rm-upgrade: " + choice.warning);
  // Every device gets the bytes checked here, read once: a file replaced on
  // disk during the batch never reaches a unit unchecked and unrecorded.
  BatchSetup setup;
  setup.run = *run;
  setup.imageCopy = ImageCopy::Make(flash.image, why);
  const ImageReport plan = InspectImage(setup.imageCopy ? setup.imageCopy->path() : flash.image,
                                        choice.mode);
  if (!plan.Accepted())
    return fail(kExitImageRefused, "image refused: " + flash.image + ": " +
                                       ImageRefusalText(plan.problem) + " (" + plan.detail + ")");
  if (!setup.imageCopy) return fail(kExitImageRefused, "image refused: " + flash.image + ": " + why);
  if (!IdentifyImage(setup.imageCopy->path(), choice.mode, setup.image))
    return fail(kExitImageRefused, "image refused: " + flash.image + ": cannot be read");
  // The record names the file the user gave, not the copy.
  NameImage(flash.image, setup.image);
  if (!o.log.empty() && IsSameFile(o.log, flash.image))
    return fail(kExitUsage, "the record file " + o.log + " is the image itself; give another name");
  if (!o.log.empty() && !record.Open(o.log, {flash.image})) return fail(kExitUsage, record.error());
  // Said now, not at the end of a shift: the summary files replace what they name.
  if (!o.record.summary.empty())
    for (const std::string& out : {o.record.summary, SummaryJsonPath(o.record.summary)})
      if (IsSameFile(out, flash.image) || (!o.log.empty() && (out == o.log || IsSameFile(out, o.log))))
        return fail(kExitUsage,
                    "the summary " + out + " is the image or the record file; give another name");
  setup.command.program = o.program.empty() ? SelfExecutablePath() : o.program;
  if (setup.command.program.empty())
    return fail(kExitUsage, "cannot find this program's own path to start it per device");
  setup.command.flash = flash;
  setup.command.flash.image = setup.imageCopy->path();
  setup.command.flash.mode = choice.mode;
  return setup;
}

void FinishRun(const BatchOptions& o, const std::vector<events::Device>& records,
               BatchView& view) {
  if (o.record.summary.empty()) return;
  std::string why;
  if (!WriteSummary(o.record.summary, records, {o.flash.image, o.log}, why))
    view.Note("t42rm-upgrade: " + why);
}

}  // namespace t42rm::cli
