// The offline check of an image file: what the client will stage from it on the
// device's start answer of a mode, and what it will stream. Applies the same
// rules as StageImage (size limit, firmware stored CRC-32, header removal,
// buffer length, first block, overall CRC region) without a client, so a
// front end can refuse a bad image before anything goes on the wire.
//
// Pure apart from reading the file: callable from any thread. The file is read
// once, block by block; memory use does not grow with the image size beyond
// one entry per block. Anything but a regular file is refused before it is
// opened (a named pipe would block the open).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/upgrade_types.h"
#include "protocol/image_refusal.h"

namespace t42rm {

struct StreamedBlock {
  uint32_t offset = 0;  // in the staging buffer
  bool blank = false;   // all 0xFF: announced as NON_DATA, not sent
  uint32_t crc = 0;     // CRC-32 of the 8192 bytes (0 for a blank block)
};

struct ImageReport {
  ImageRefusal problem = ImageRefusal::kNone;
  std::string detail;  // why, in a few words (OS error, sizes)
  UpgradeMode mode = 0;
  int64_t size = 0;          // bytes in the file
  bool firmware = false;     // a .qlb layout: stored CRC checked, header removed
  uint32_t storedCrc = 0;    // firmware: the trailer, little-endian
  uint32_t computedCrc = 0;  // firmware: CRC-32 of header and payload
  uint32_t firstOffset = 0;  // offset of the first block in the staging buffer
  uint32_t bufferLength = 0;
  uint32_t imageCrc = 0;              // the overall CRC the ImageCrc answer carries
  std::vector<StreamedBlock> blocks;  // every block the device will ask for, in order
  uint32_t blankBlocks = 0;
  // Of the blocks to send: those holding bytes of the file, and those that
  // are only padding after its end (zero fill up to the end of the mode's
  // CRC region: a short firmware or module image).
  uint32_t fileBlocks = 0;
  uint32_t paddingBlocks = 0;

  bool Accepted() const { return problem == ImageRefusal::kNone; }
  uint32_t BlocksToSend() const { return static_cast<uint32_t>(blocks.size()); }
  uint32_t DataBlocks() const { return BlocksToSend() - blankBlocks; }
};

// Examines the file at path as the start answer of mode will stage it. When
// the image is refused, blocks is empty and imageCrc 0 (nothing would be
// sent); the stored and computed CRCs are filled whenever the file was read.
ImageReport InspectImage(const std::string& path, UpgradeMode mode);

}  // namespace t42rm
