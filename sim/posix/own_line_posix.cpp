/*
 * Gives the simulator a fresh pseudo-terminal: it drives the master end, the client opens the
 * slave path, and the slave stays held open; on failure, out is untouched and error says why.
 */
#include "platform/posix/pseudo_terminal.h"
#include "sim/own_line.h"

namespace t42rm::sim {

bool OpenOwnLine(OwnLine& out, std::string& error) {
  PseudoTerminal pair;
  OsError e;
  if (!OpenPseudoTerminal(pair, e)) {
    error = "cannot open a pseudo-terminal: " + e.Describe();
    return false;
  }
  out.device = std::move(pair.master);
  out.clientPath = pair.slavePath;
  out.keeper = std::move(pair.slaveKeeper);
  return true;
}

}  // namespace t42rm::sim
