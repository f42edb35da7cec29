#include <io.h>
#include <windows.h>

#include "cli/terminal_size.h"

namespace t42rm::cli {

// The visible window, not the whole scroll-back buffer.
int TerminalRows(std::FILE* stream) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (h == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(h, &info)) return 0;
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

}  // namespace t42rm::cli
