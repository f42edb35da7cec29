/*
 * Asks the terminal driver for its window size with TIOCGWINSZ, and gives 0 when that fails.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/terminal_size.h"

namespace t42rm::cli {

int TerminalRows(std::FILE* stream) {
  winsize ws{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_row;
}

}  // namespace t42rm::cli
