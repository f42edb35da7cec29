// The one-line explanation of a port that could not be opened, naming the
// cause (missing, busy, permission denied, not a serial device) and what the
// user can do about it.
#pragma once

#include <string>

#include "cli/os_console.h"
#include "platform/os_error.h"
#include "platform/serial_device.h"

namespace t42rm::cli {

// What follows "permission denied" for a device with that access: joining
// the group only when the group may read and write it and is not root's;
// otherwise who may open it and the udev rule route.
std::string PermissionAdvice(const DeviceAccess& access);

std::string DescribeOpenFailure(const std::string& port, OpenFailure failure, const OsError& error);

}  // namespace t42rm::cli
