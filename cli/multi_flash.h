// `flash` with several ports: every device upgraded at the same time with the
// same image and mode, each by a process of its own. Ends when every device
// has ended; Ctrl-C stops them all cleanly and reports the unfinished ones.
#pragma once

#include <string>
#include <vector>

#include "cli/batch_setup.h"
#include "cli/batch_view.h"
#include "cli/os_console.h"

namespace t42rm::cli {

// Returns 0 when every device finished, else the most serious exit status
// among them (ExitSeverity); the view's summary names each failed port.
int RunMultiFlash(const BatchOptions& options, const std::vector<std::string>& ports,
                  BatchView& view, InterruptWatcher& interrupt);

// "--port A --port B,C" and "--ports A,B": the ports in order, each once.
std::vector<std::string> SplitPorts(const std::vector<std::string>& given);

}  // namespace t42rm::cli
