/*
 * Listens on an idle slot's line for a unit announcing itself. Heard() appends the waiting bytes
 * to held_, and FindAnnouncement finds a whole announcing frame and says how many bytes are done
 * with; those bytes are then erased. held_ keeps a partly received frame from one read to the
 * next, and Open and Close clear it.
 */
#include "cli/batch/slot_listener.h"

#include <array>

#include "common/byte_order.h"
#include "common/upgrade_types.h"

namespace t42rm::cli {
namespace {

constexpr uint8_t kDeviceEndHigh = 0xC5;
constexpr uint8_t kDeviceEndLow = 0x8D;

bool IsAnnouncement(uint16_t code) {
  return code == kCodeDevUpgradeQuery || code == kCodeDevBootStart;
}

}  // namespace

std::optional<uint16_t> FindAnnouncement(std::span<const uint8_t> bytes, size_t& consumed) {
  constexpr size_t kFrame = kHeaderSize;
  size_t i = 0;
  for (; i < bytes.size(); ++i) {
    if (bytes[i] != kFrameStartByte) continue;
    // Fewer than a header's worth of bytes remain after this start byte, so i stops here and
    // consumed leaves this tail for the next read to complete.
    if (bytes.size() - i < kFrame) break;  // may be a frame begun: keep it
    const uint8_t* f = bytes.data() + i;
    // A start byte not followed by the device's two end bytes is passed over, and the search
    // resumes at the next byte.
    if (f[kFrame - 2] != kDeviceEndHigh || f[kFrame - 1] != kDeviceEndLow) continue;
    const uint16_t code = get_be16(f + 2);
    if (IsAnnouncement(code)) {
      consumed = i + kFrame;
      return code;
    }
  }
  consumed = i;
  return std::nullopt;
}

bool SlotListener::Open() {
  if (IsOpen()) return true;
  line_ = factory_();
  held_.clear();
  if (!line_->Open(port_)) {
    error_ = line_->LastError().Describe();
    line_.reset();
    return false;
  }
  // The line as the unit talks: 115200 8N1, raw.
  if (!line_->ApplySettings(LineSettings{})) {
    error_ = line_->LastError().Describe();
    Close();
    return false;
  }
  error_.clear();
  return true;
}

bool SlotListener::Heard() {
  if (!IsOpen()) return false;
  std::array<uint8_t, 256> buf;
  for (;;) {
    const long n = line_->Read(buf.data(), buf.size());
    if (n < 0) {
      error_ = line_->LastError().Describe();
      Close();
      return false;
    }
    // Nothing is waiting, so it returns without having heard; any partial frame stays in held_.
    if (n == 0) return false;
    held_.insert(held_.end(), buf.begin(), buf.begin() + n);
    size_t consumed = 0;
    const bool heard = FindAnnouncement(held_, consumed).has_value();
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (heard) return true;
  }
}

void SlotListener::Close() {
  if (line_) line_->Close();
  line_.reset();
  held_.clear();
}

}  // namespace t42rm::cli
