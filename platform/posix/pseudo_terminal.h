// A pseudo-terminal pair: POSIX only. The simulator program, the benchmarks
// and the Linux end-to-end tests use it; portable code uses the in-memory
// null-modem pair (serial/null_modem.h) instead.
#pragma once

#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace t42rm {

// A pseudo-terminal pair for the simulator and end-to-end tests: the master
// end as a SerialDevice (already open), and the path of the end a client opens.
// The slave keeps the kernel's default line settings (echo, canonical input,
// XON/XOFF, CR/NL translation), as a serial adapter just plugged in has them:
// the client must set up the line itself. The pair keeps the slave open until
// it is destroyed, so the master does not see a hang-up before the client has
// opened its end.
struct PseudoTerminal {
  std::unique_ptr<SerialDevice> master;
  std::string slavePath;
  // Closes the pair's own slave handle (so that the master sees a hang-up once
  // the client closes too).
  std::shared_ptr<void> slaveKeeper;
};
bool OpenPseudoTerminal(PseudoTerminal& out, OsError& error);

}  // namespace t42rm
