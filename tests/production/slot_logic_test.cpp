// The fixed-slot station's pure parts: the operator's keys and the device
// frames that announce a unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch/slot_keys.h"
#include "cli/batch/slot_listener.h"

namespace t42rm::cli {
namespace {

struct KeysCase {
  size_t slots;
  const char* keys;
  std::vector<size_t> armed;  // 0: every finished slot
};

TEST(SlotKeys, TableOfCases) {
  const KeysCase cases[] = {
      {4, "2", {2}},
      {4, "31", {3, 1}},
      {4, "\n", {0}},
      {4, "9", {9}},          // no such slot: the caller says so
      {4, "02", {2}},         // a leading zero is nothing
      {12, "1", {}},          // could still be 10, 11 or 12
      {12, "1\n", {1}},
      {12, "12", {12}},
      {12, "13", {13}},
      {12, "3", {3}},         // no slot 30 and up: at once
      {12, "1x2", {2}},       // another key drops the number begun
      {4, "a b", {}},
      {4, "\n\n", {0, 0}},
  };
  for (const auto& c : cases) {
    SlotKeys keys(c.slots);
    EXPECT_EQ(keys.Feed(c.keys), c.armed) << c.slots << " slots, keys \"" << c.keys << "\"";
  }
}

TEST(SlotKeys, ANumberMaySpanTwoReads) {
  SlotKeys keys(12);
  EXPECT_TRUE(keys.Feed("1").empty());
  EXPECT_EQ(keys.Feed("1"), std::vector<size_t>{11});
}

using Bytes = std::vector<uint8_t>;

// Device frames as the T42RM sends them: FD, a byte, the code and three words
// high byte first, end mark C5 8D.
const Bytes kQuery{0xFD, 0x5A, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0xC5, 0x8D};
const Bytes kBootStart{0xFD, 0x5A, 0x10, 0x11, 0, 0, 0, 0, 0, 0, 0xC5, 0x8D};
const Bytes kNextBlock{0xFD, 0x5A, 0x10, 0x21, 0, 0, 0, 0, 0, 0, 0xC5, 0x8D};
const Bytes kQueryBadEnd{0xFD, 0x5A, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0x8D, 0xC5};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct AnnounceCase {
  const char* name;
  Bytes bytes;
  std::optional<uint16_t> code;
  size_t consumed;
};

TEST(FindAnnouncement, TableOfCases) {
  const AnnounceCase cases[] = {
      {"query", kQuery, 0x1001, 12},
      {"boot start", kBootStart, 0x1011, 12},
      {"after garbage", Cat({{0x00, 0xFD, 0x11}, kQuery}), 0x1001, 15},
      {"after another frame", Cat({kNextBlock, kBootStart}), 0x1011, 24},
      {"the first of two", Cat({kQuery, kBootStart}), 0x1001, 12},
      {"no announcement", kNextBlock, std::nullopt, 12},
      {"wrong end mark", kQueryBadEnd, std::nullopt, 12},
      {"a frame begun is kept", Cat({{0x01, 0x02}, Bytes(kQuery.begin(), kQuery.begin() + 5)}),
       std::nullopt, 2},
      {"nothing", {}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    size_t consumed = 99;
    EXPECT_EQ(FindAnnouncement(c.bytes, consumed), c.code) << c.name;
    EXPECT_EQ(consumed, c.consumed) << c.name;
  }
}

}  // namespace
}  // namespace t42rm::cli
