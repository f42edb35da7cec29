/*
 * Parse keys each label by deviceOf(port), so two names of one device share a label. Of looks a
 * port up through the same function.
 */
#include "cli/batch/slot_labels.h"

namespace t42rm::cli {

std::optional<SlotLabels> SlotLabels::Parse(
    const std::vector<std::string>& values,
    const std::function<std::string(const std::string&)>& deviceOf, std::string& error) {
  SlotLabels labels;
  labels.deviceOf_ = deviceOf;
  for (const auto& v : values) {
    // Port names have no '=', labels may.
    const size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
      error = "--slot-label '" + v + "': give PORT=LABEL, e.g. /dev/ttyUSB0=bay-1";
      return std::nullopt;
    }
    const std::string port = v.substr(0, eq), label = v.substr(eq + 1);
    // The same label for one device, under the same name or another, is accepted; only a different
    // one is an error.
    const auto [it, added] = labels.byDevice_.emplace(deviceOf(port), label);
    if (!added && it->second != label) {
      error = "--slot-label: " + port + " is labelled both '" + it->second + "' and '" + label + "'";
      return std::nullopt;
    }
  }
  return labels;
}

std::string SlotLabels::Of(const std::string& port) const {
  if (byDevice_.empty()) return {};
  // The empty check spares a link lookup for every port when no labels were given. Without
  // deviceOf_ the port name itself is the key.
  const auto it = byDevice_.find(deviceOf_ ? deviceOf_(port) : port);
  return it == byDevice_.end() ? std::string() : it->second;
}

}  // namespace t42rm::cli
