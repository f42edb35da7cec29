#include <io.h>
#include <windows.h>

#include "cli/terminal_size.h"

namespace t42rm::cli {
namespace {

bool Info(std::FILE* stream, CONSOLE_SCREEN_BUFFER_INFO& info) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return h != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(h, &info);
}

}  // namespace

// The visible window, not the whole scroll-back buffer.
int TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return Info(stream, info) ? info.srWindow.Right - info.srWindow.Left + 1 : 0;
}

int TerminalRows(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return Info(stream, info) ? info.srWindow.Bottom - info.srWindow.Top + 1 : 0;
}

}  // namespace t42rm::cli
