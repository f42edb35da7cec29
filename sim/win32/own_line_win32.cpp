/*
 * On Windows, OpenOwnLine always fails, leaves out untouched and tells the user to name a COM port
 * instead.
 */
#include "sim/own_line.h"

namespace t42rm::sim {

bool OpenOwnLine(OwnLine& /*out*/, std::string& error) {
  error =
      "Windows has no pseudo-terminals: give --port COMn (for example one end of a virtual "
      "null-modem pair, the client opening the other)";
  return false;
}

}  // namespace t42rm::sim
