#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/terminal_size.h"

namespace t42rm::cli {
namespace {

winsize Size(std::FILE* stream) {
  winsize ws{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &ws) != 0) return {};
  return ws;
}

}  // namespace

int TerminalColumns(std::FILE* stream) { return Size(stream).ws_col; }
int TerminalRows(std::FILE* stream) { return Size(stream).ws_row; }

}  // namespace t42rm::cli
