// What a user denied a device can do about it, from who may use the device
// (AccessOf, platform/console.h). The command line and the dialog both give it.
#pragma once

#include <string>

#include "platform/console.h"

namespace t42rm {

// What follows "permission denied" for a device with that access: joining
// the group only when the group may read and write it and is not root's;
// otherwise who may open it and the udev rule route.
std::string PermissionAdvice(const DeviceAccess& access);

}  // namespace t42rm
