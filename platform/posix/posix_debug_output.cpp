#include "platform/debug_output.h"

namespace t42rm {

void WriteDebuggerOutput(std::string_view /*text*/) {}

}  // namespace t42rm
