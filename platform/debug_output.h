// The system's debugger output, where the port's fixed debug lines go when no
// debug sink is installed: OutputDebugStringA on Windows (seen in a debugger
// or DebugView); POSIX has no such channel and drops them.
#pragma once

#include <string_view>

namespace t42rm {

void WriteDebuggerOutput(std::string_view text);

}  // namespace t42rm
