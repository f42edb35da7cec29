/*
 * Lays out an image of a given size for one mode's start answer: the staging buffer length, the
 * first streamed offset, the CRC region, and how many streamed blocks hold file bytes. PlanStaging
 * fills the caller's layout step by step and returns a refusal code. NothingFromFileDetail turns a
 * kNothingFromFile layout into a message.
 */
#include "protocol/staging_layout.h"

#include <algorithm>
#include <cstdio>

namespace t42rm {
namespace {

// Rounds up to a whole number of blocks: 0 stays 0, 1 becomes kBlockSize, and an exact multiple is
// unchanged.
uint32_t RoundUpToBlock(uint32_t n) { return (n + kBlockSize - 1) / kBlockSize * kBlockSize; }

}  // namespace

ImageRefusal PlanStaging(UpgradeMode mode, int64_t size, StagingLayout& out) {
  StagingLayout l;
  l.mode = mode;
  l.firmware = mode == kModeFirmware || mode == kModeBootAndFirmware;
  // out is written before any check, so a size refusal still reports the mode and the firmware
  // flag.
  out = l;
  if (size < 0 || size > kMaxImageSize) return ImageRefusal::kSizeOutOfRange;
  l.size = static_cast<uint32_t>(size);
  if (l.firmware && size < kQlbOverhead) {
    out = l;
    return ImageRefusal::kTooShort;
  }

  // The buffer covers whole blocks and every CRC region of the mode; bytes
  // beyond the prepared image are zero, so no request reads outside it.
  l.bufferLength = RoundUpToBlock(l.size);
  l.crcLength = l.size;
  if (mode == kModeFirmware) {
    l.firstOffset = kFirmwareFirstOffset;
    l.bufferLength = std::max(l.bufferLength, kFirmwareFirstOffset + kFirmwareCrcLength);
    l.crcStart = kFirmwareFirstOffset;
    l.crcLength = kFirmwareCrcLength;
  } else if (mode == kModeModule) {
    l.bufferLength = std::max(l.bufferLength, kModuleCrcLength);
    l.crcLength = kModuleCrcLength;
  }
  // Subtracting kQlbOverhead cannot wrap, because a firmware image shorter than it was refused
  // above.
  l.contentLength = l.firmware ? l.size - kQlbOverhead : l.size;
  l.fillEnd = l.size;
  l.blocks = (l.bufferLength - l.firstOffset) / kBlockSize;
  // Only content past firstOffset counts; content ending at or before it gives zero file blocks
  // and the kNothingFromFile refusal below.
  l.fileBlocks = l.contentLength > l.firstOffset
                     ? RoundUpToBlock(l.contentLength - l.firstOffset) / kBlockSize
                     : 0;
  out = l;
  return l.fileBlocks == 0 ? ImageRefusal::kNothingFromFile : ImageRefusal::kNone;
}

std::string NothingFromFileDetail(const StagingLayout& l) {
  char text[200];
  // An empty payload (a firmware file of exactly kQlbOverhead bytes, or an empty file) is told
  // apart from content that merely ends before the first streamed offset.
  if (l.contentLength == 0) {
    std::snprintf(text, sizeof text, "%s: %u bytes, no %s to send", ModeName(l.mode), l.size,
                  l.firmware ? "payload" : "byte");
  } else {
    std::snprintf(text, sizeof text,
                  "the %u-byte %s ends before offset 0x%x, where %s mode starts sending: "
                  "all %u blocks would be padding",
                  l.contentLength, l.firmware ? "payload" : "image", l.firstOffset,
                  ModeName(l.mode), l.blocks);
  }
  return text;
}

}  // namespace t42rm
