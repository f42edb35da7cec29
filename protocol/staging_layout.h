// Where the start answer of a mode puts an image in the staging buffer, which
// blocks it streams, which of them hold bytes of the file and which are only
// padding, and the region the overall CRC covers. StageImage (the client)
// and InspectImage (the offline check) both lay an image out through this.
//
// Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/upgrade_types.h"
#include "protocol/image_refusal.h"

namespace t42rm {

struct StagingLayout {
  UpgradeMode mode = 0;
  uint32_t size = 0;           // bytes in the file
  bool firmware = false;       // .qlb layout: stored CRC checked, header removed
  uint32_t bufferLength = 0;   // whole blocks, covering every CRC region
  uint32_t firstOffset = 0;    // offset of the first block streamed
  uint32_t crcStart = 0;       // region of the overall CRC
  uint32_t crcLength = 0;
  // Prepared image from offset 0: contentLength bytes of the file (the
  // payload of a firmware image), then 0xFF up to fillEnd (the 68 bytes where
  // a firmware image's header and trailer were), zero beyond.
  uint32_t contentLength = 0;
  uint32_t fillEnd = 0;
  uint32_t blocks = 0;      // blocks streamed, from firstOffset to bufferLength
  uint32_t fileBlocks = 0;  // of those, the ones holding at least one byte of the file

  uint32_t PaddingBlocks() const { return blocks - fileBlocks; }
};

// Lays out an image of size bytes for the start answer of mode (one of the
// four). Refuses it as kSizeOutOfRange, kTooShort or kNothingFromFile (kNone:
// accepted); out is filled also when the image is refused, as far as it can be.
ImageRefusal PlanStaging(UpgradeMode mode, int64_t size, StagingLayout& out);

// Why no byte of the file would be streamed, in a few words.
std::string NothingFromFileDetail(const StagingLayout& layout);

}  // namespace t42rm
