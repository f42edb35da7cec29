// --slot-label PORT=LABEL: a bench's own name for a slot ("bay 3"), shown on
// the screen instead of a long by-id path. A label belongs to the device the
// port leads to, so a label given for a by-id link also names the tty.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace t42rm::cli {

class SlotLabels {
 public:
  // From the option's values; none with error set for a value without
  // "PORT=LABEL" (both non-empty) or a port labelled twice differently.
  // deviceOf: the device a port name leads to (PortDevice).
  static std::optional<SlotLabels> Parse(const std::vector<std::string>& values,
                                         const std::function<std::string(const std::string&)>& deviceOf,
                                         std::string& error);
  // The label of port ("" when it has none).
  std::string Of(const std::string& port) const;
  bool empty() const { return byDevice_.empty(); }

 private:
  std::function<std::string(const std::string&)> deviceOf_;
  std::map<std::string, std::string> byDevice_;
};

}  // namespace t42rm::cli
