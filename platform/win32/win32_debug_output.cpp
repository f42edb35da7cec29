#include "platform/debug_output.h"

#include <windows.h>

#include <string>

namespace t42rm {

void WriteDebuggerOutput(std::string_view text) {
  const std::string line(text);  // NUL-terminated for the API
  OutputDebugStringA(line.c_str());
}

}  // namespace t42rm
