/*
 * Builds this process's console from stdout, stderr and the environment, and notices at a flush
 * that the reader of out went away.
 */
#include "cli/views/console.h"

#include <cstdlib>
#include <string_view>

#include "cli/views/colour.h"
#include "platform/console.h"

namespace t42rm::cli {

bool OutputClosedAtFlush(const Console& console) {
  // Either a failed flush or an error flag from an earlier write counts; the shared flag is then
  // seen by every copy of the console.
  if (std::fflush(console.out) == 0 && std::ferror(console.out) == 0) return false;
  console.outputClosed->store(true);
  return true;
}

Console ProcessConsole() {
  Console c;
  c.errIsTerminal = CanRedrawLine(c.err);
  const char* term = std::getenv("TERM");
  c.dumbTerminal = term && std::string_view(term) == "dumb";
  const char* noColor = std::getenv("NO_COLOR");
  c.errColour = ColourWanted(c.errIsTerminal, noColor, term);
  c.outColour = ColourWanted(IsTerminal(c.out), noColor, term);
  c.columns = [err = c.err] { return TerminalSizeOf(err).columns; };
  return c;
}

}  // namespace t42rm::cli
