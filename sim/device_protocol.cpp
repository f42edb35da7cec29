/*
 * Builds and reads the device's side of the wire. Device frames are written with big-endian words.
 * Client headers are read with little-endian words. A fixed table pairs each start request with
 * its answer and upgrade mode. PlanBlocks works out which blocks a mode streams and how many bytes
 * its overall CRC covers. HexBytes formats bytes for violation reports.
 */
#include "sim/device_protocol.h"

#include <algorithm>
#include <cstdio>

#include "common/byte_order.h"

namespace t42rm::sim {
namespace {

// Both lookups below scan this table in order and return the first entry that matches.
constexpr std::array<StartCode, 4> kStartCodes{{
    {kCodeReqUpgradeF, kCodeResUpgradeF, kModeFirmware},
    {kCodeReqUpgradeB, kCodeResUpgradeB, kModeBootAndFirmware},
    {kCodeReqUpgradeModule, kCodeResUpgradeModule, kModeModule},
    {kCodeReqUpgradeChannel, kCodeResUpgradeChannel, kModeChannel},
}};

// Works in 64 bits so that a 32-bit size near the top of its range does not wrap. With block size
// B, n = 1 gives B, n = B gives B, n = B + 1 gives 2B, and n = 0 gives 0.
uint64_t RoundUpToBlock(uint64_t n) {
  return (n + kBlockSize - 1) / kBlockSize * kBlockSize;
}

}  // namespace

DeviceFrame EncodeDeviceFrame(uint16_t code, uint16_t status, uint16_t word3, uint16_t word4,
                              uint8_t byte1) {
  DeviceFrame f{};
  f[0] = kFrameStartByte;
  f[1] = byte1;
  put_be16(&f[2], code);
  put_be16(&f[4], status);
  put_be16(&f[6], word3);
  put_be16(&f[8], word4);
  put_be16(&f[10], kEndMark);
  return f;
}

// The four words are decoded even when marksOk is false, so a caller can still report what the bad
// header carried.
ClientHeader DecodeClientHeader(std::span<const uint8_t, kHeaderSize> b) {
  ClientHeader h;
  h.marksOk = get_le16(&b[0]) == kStartMark && get_le16(&b[10]) == kEndMark;
  h.code = get_le16(&b[2]);
  h.status = get_le16(&b[4]);
  h.word3 = get_le16(&b[6]);
  h.word4 = get_le16(&b[8]);
  return h;
}

std::optional<StartCode> StartCodeForRequest(uint16_t code) {
  for (const auto& s : kStartCodes)
    if (s.request == code) return s;
  return std::nullopt;
}

std::optional<StartCode> StartCodeForMode(UpgradeMode mode) {
  for (const auto& s : kStartCodes)
    if (s.mode == mode) return s;
  return std::nullopt;
}

// The block count is (end - first) / kBlockSize. Firmware and module raise end to at least their
// CRC region, so a small image still streams the whole region. The other modes stream only the
// rounded image, and their CRC covers exactly size bytes; a size of 0 gives no blocks.
BlockPlan PlanBlocks(UpgradeMode mode, uint32_t size) {
  const uint64_t rounded = RoundUpToBlock(size);
  uint64_t first = 0, end = rounded, crc = size;
  switch (mode) {
    case kModeFirmware:
      first = kFirmwareFirstOffset;
      end = std::max<uint64_t>(rounded, uint64_t{kFirmwareFirstOffset} + kFirmwareCrcLength);
      crc = kFirmwareCrcLength;
      break;
    case kModeModule:
      end = std::max<uint64_t>(rounded, kModuleCrcLength);
      crc = kModuleCrcLength;
      break;
    default:  // boot loader and firmware, channel data: exactly the image
      break;
  }
  BlockPlan plan;
  plan.firstOffset = static_cast<uint32_t>(first);
  plan.blockCount = static_cast<uint32_t>((end - first) / kBlockSize);
  plan.crcLength = static_cast<uint32_t>(crc);
  return plan;
}

// Writes two uppercase hex digits per byte, separated by spaces; buf holds two digits and the
// terminator. Bytes past maxBytes are dropped and replaced by the total count. For example, three
// bytes with maxBytes 2 give "FD C9 ... (3 bytes)".
std::string HexBytes(std::span<const uint8_t> bytes, size_t maxBytes) {
  std::string s;
  const size_t shown = std::min(bytes.size(), maxBytes);
  for (size_t i = 0; i < shown; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (i) s += ' ';
    s += buf;
  }
  if (shown < bytes.size()) s += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return s;
}

}  // namespace t42rm::sim
