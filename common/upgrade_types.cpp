/*
 * Maps an upgrade mode to its display name, "unknown" for any other value.
 */
#include "common/upgrade_types.h"

namespace t42rm {

const char* ModeName(UpgradeMode mode) {
  switch (mode) {
    case kModeFirmware: return "firmware";
    case kModeBootAndFirmware: return "boot";
    case kModeModule: return "module";
    case kModeChannel: return "channel";
    default: return "unknown";
  }
}

}  // namespace t42rm
