/*
 * Builds the one-line text shown when a port cannot be opened. DescribeOpenFailure words the cause
 * from the OpenFailure value and appends the OS's own description of the error. For a permission
 * failure it asks AccessOf for the device's owner, group and modes, and PermissionAdvice turns
 * them into either the advice to join the group or the udev-rule route.
 */
#include "cli/port_errors.h"

namespace t42rm::cli {

std::string PermissionAdvice(const DeviceAccess& a) {
  if (!a.known) return "; your user needs read and write access to the device";
  // A group other than root with read and write access gets the join-the-group advice; for
  // example, group 'dialout' yields 'sudo usermod -aG dialout $USER'.
  if (a.groupReadWrite && a.group != "root")
    return "; the device belongs to group '" + a.group +
           "', whose members may use it: add your user to it (sudo usermod -aG " + a.group +
           " $USER) and log in again";
  std::string who;
  // Parts are joined with ' and ', so an owner and a group that both have the rights read: only
  // its owner 'root' and members of group 'root' may read and write it.
  auto add = [&who](const std::string& part) { who += (who.empty() ? "" : " and ") + part; };
  if (a.ownerReadWrite) add("its owner '" + a.owner + "'");
  if (a.groupReadWrite) add("members of group '" + a.group + "'");
  std::string s = who.empty() ? "; nobody may read and write it (mode without read and write)"
                              : "; only " + who + " may read and write it";
  return s + "; ask an administrator for a udev rule that gives your user access (see README)";
}

std::string DescribeOpenFailure(const std::string& port, OpenFailure failure,
                                const OsError& error) {
  std::string s = "cannot open " + port + ": ";
  switch (failure) {
    case OpenFailure::kMissing:
      s += "no such device (is the adapter plugged in? 't42rm-upgrade ports' lists the serial "
           "devices found)";
      break;
    case OpenFailure::kBusy:
      s += "the port is busy: another program has it open";
      break;
    case OpenFailure::kPermission:
      s += "permission denied" + PermissionAdvice(AccessOf(port));
      break;
    case OpenFailure::kNotSerial:
      s += "not a serial device";
      break;
    case OpenFailure::kNone:
    case OpenFailure::kOther:
      s += "cannot be opened or configured";
      break;
  }
  // The bracketed OS detail is added only when the error has a description, and its code text only
  // when the code is non-zero.
  const std::string os = error.Describe();
  if (!os.empty()) {
    s += " [" + os;
    if (error.code) s += ", " + error.CodeText();
    s += "]";
  }
  return s;
}

}  // namespace t42rm::cli
