// The name of this machine, for the record of a production run: which bench
// did it. Empty when the system does not say. Any thread.
#pragma once

#include <string>

namespace t42rm {

std::string HostName();

}  // namespace t42rm
