#include "cli/batch/slot_keys.h"

namespace t42rm::cli {

std::vector<size_t> SlotKeys::Feed(const std::string& keys) {
  std::vector<size_t> out;
  for (const char k : keys) {
    if (k >= '0' && k <= '9') {
      const size_t digit = static_cast<size_t>(k - '0');
      // A number past every slot stays past them: no need to wait for more.
      if (pending_ > slots_) pending_ = 0;
      pending_ = pending_ * 10 + digit;
      if (pending_ == 0) continue;  // a leading zero
      if (pending_ * 10 > slots_) {
        out.push_back(pending_);
        pending_ = 0;
      }
    } else if (k == '\n') {
      out.push_back(pending_ != 0 ? pending_ : kEveryFinished);
      pending_ = 0;
    } else {
      pending_ = 0;
    }
  }
  return out;
}

}  // namespace t42rm::cli
