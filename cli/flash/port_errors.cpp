/*
 * Builds "cannot open PORT: cause" from the failure kind, with advice for the missing and
 * permission cases. It then adds the OS's own description in brackets, with the code when that is
 * non-zero.
 */
#include "cli/flash/port_errors.h"

namespace t42rm::cli {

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
    // kNone has no cause of its own and gets the general text.
    case OpenFailure::kOther:
      s += "cannot be opened or configured";
      break;
  }
  const std::string os = error.Describe();
  // The bracket is added only when the OS description is not empty, e.g. " [description, code]".
  if (!os.empty()) {
    s += " [" + os;
    if (error.code) s += ", " + error.CodeText();
    s += "]";
  }
  return s;
}

}  // namespace t42rm::cli
