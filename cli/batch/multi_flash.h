// `flash` with several ports: every device upgraded at the same time with the
// same image and mode, each by a process of its own. Ends when every device
// has ended; Ctrl-C stops them all cleanly and reports the unfinished ones.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/batch/batch_setup.h"
#include "cli/batch/batch_view.h"
#include "platform/console.h"

namespace t42rm::cli {

// Returns 0 when every device finished, else the most serious exit status
// among them (ExitSeverity); the view's summary names each failed port.
int RunMultiFlash(const BatchOptions& options, const std::vector<std::string>& ports,
                  BatchView& view, InterruptWatcher& interrupt);

// The ports to flash from every --port and --ports value ("A", "B,C"), in order, each
// device once: a name given again, or another name of a device already given
// (deviceOf gives the same text for both), is left out and named in note, one
// line for all ("" when there is none).
struct PortChoice {
  std::vector<std::string> ports;
  std::string note;
};
PortChoice ChoosePorts(const std::vector<std::string>& given,
                       const std::function<std::string(const std::string&)>& deviceOf);

// The device a port name leads to: the target of a link (a by-id name, a
// symlink a udev rule made), else the name itself.
std::string PortDevice(const std::string& port);

}  // namespace t42rm::cli
