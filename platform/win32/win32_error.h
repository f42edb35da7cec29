// Windows errors in the platform's error type: the GetLastError code and the
// system's own FormatMessage text.
#pragma once

#include <string>

#include "platform/os_error.h"

namespace t42rm {

// The system's text for a GetLastError code, without the trailing line break.
std::string WindowsErrorText(unsigned long code);
OsError WindowsError(std::string op, unsigned long code);

}  // namespace t42rm
