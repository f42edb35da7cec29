/*
 * Builds the text that follows a device's "permission denied" from its owner, group and mode bits,
 * choosing between joining the group and asking for a udev rule.
 */
#include "platform/permission_advice.h"

namespace t42rm {

std::string PermissionAdvice(const DeviceAccess& a) {
  if (!a.known) return "; your user needs read and write access to the device";
  // A group named root never gets the join advice, even with read and write.
  if (a.groupReadWrite && a.group != "root")
    return "; the device belongs to group '" + a.group +
           "', whose members may use it: add your user to it (sudo usermod -aG " + a.group +
           " $USER) and log in again";
  std::string who;
  // Joins the parts with " and ", e.g. "only its owner 'root' and members of group 'root' may read
  // and write it".
  auto add = [&who](const std::string& part) { who += (who.empty() ? "" : " and ") + part; };
  if (a.ownerReadWrite) add("its owner '" + a.owner + "'");
  if (a.groupReadWrite) add("members of group '" + a.group + "'");
  std::string s = who.empty() ? "; nobody may read and write it (mode without read and write)"
                              : "; only " + who + " may read and write it";
  return s + "; ask an administrator for a udev rule that gives your user access (see README)";
}

}  // namespace t42rm
