// `demo`: a complete upgrade without hardware. Writes a small sample image of
// the mode into a temporary folder, runs the device simulator in-process (a
// thread of its own on one end of an in-memory null-modem line) and flashes
// the sample through the other end exactly as `flash` does; then prints the
// simulator's verdict and removes the folder. Needs no pseudo-terminal, so it
// runs on every platform.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "cli/views/progress.h"
#include "common/upgrade_types.h"

namespace t42rm::cli {

struct DemoOptions {
  UpgradeMode mode = kModeFirmware;
  std::string trace;
  bool traceAppend = false;
  ViewKind view = ViewKind::kAuto;
};

// Exit status as for flash; 2 also when the simulator does not accept the upgrade.
// watcher: as for RunFlash (no polling for the signal when given).
int RunDemo(const DemoOptions& options, const Console& console,
            const std::function<int()>& interrupted, InterruptWatcher* watcher = nullptr);

// The sample image file of a mode: a few blocks of data among blank (0xFF)
// ones, so that the demo is quick; a firmware image with its 64-byte header
// and CRC-32 trailer.
std::vector<uint8_t> MakeSampleImage(UpgradeMode mode);

}  // namespace t42rm::cli
