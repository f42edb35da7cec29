// The operator's keys at a fixed-slot station, turned into what they arm: a
// slot's number (from 1), or Enter alone for every finished slot. A number
// that could still grow into another slot's (1 of 12 slots) waits for its
// next digit or Enter; any other key drops a number begun.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace t42rm::cli {

class SlotKeys {
 public:
  static constexpr size_t kEveryFinished = 0;

  explicit SlotKeys(size_t slots) : slots_(slots) {}
  void SetSlots(size_t slots) { slots_ = slots; }
  // The requests in the keys, in order: slot numbers (which may name no slot,
  // for the caller to say so) or kEveryFinished.
  std::vector<size_t> Feed(const std::string& keys);

 private:
  size_t slots_;
  size_t pending_ = 0;  // digits typed so far; 0: none
};

}  // namespace t42rm::cli
