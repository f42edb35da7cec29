// Events of a transfer, for front ends (progress bar, status line, JSON lines).
// Called on the user thread, from inside the client's operations; an observer
// must not call back into the client. Every method has an empty default.
#pragma once

#include <cstdint>
#include <string>

#include "common/upgrade_types.h"
#include "protocol/image_refusal.h"

namespace t42rm {

struct StagedImage {
  UpgradeMode mode = 0;         // from the start answer's code
  uint32_t size = 0;            // the job's size
  uint32_t firstOffset = 0;     // offset of the first block
  uint32_t bufferLength = 0;    // whole blocks, covering every CRC region
  uint32_t blocksExpected = 0;  // blocks from firstOffset to the buffer's end
  uint32_t fileBlocks = 0;      // of those, the ones holding bytes of the file
  uint32_t paddingBlocks = 0;   // the others: zero fill after the file's end
  uint32_t imageCrc = 0;        // the overall CRC the device will be told
};

enum class StartOutcome {
  kStarted,      // start frame sent, transfer active
  kNoOwner,      // no owner window/job
  kUnreadable,   // image cannot be opened: transfer not started
  kRefused,      // the start answer would refuse the image (its size, or
                 // nothing of it sent): transfer not started
  kNotSent,      // port not open: flag set, nothing sent
  kBadMode,      // mode outside 1..4: flag set, nothing sent
};

class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  virtual void OnStartFrameSent(UpgradeMode /*mode*/, int32_t /*size*/) {}
  virtual void OnFrameReceived(const FrameHeader& /*header*/) {}
  // After OnFrameReceived, when the frame was answered (a start answer staged,
  // a block sent, the CRC sent...): the device is alive and the transfer
  // moves. Frames not used (OnProtocolError) never call it.
  virtual void OnDeviceProgress() {}
  virtual void OnImageStaged(const StagedImage& /*image*/) {}
  // index: block number counted from the mode's first block.
  virtual void OnBlockSent(uint32_t /*offset*/, uint32_t /*index*/, bool /*blank*/,
                           bool /*repeat*/, uint32_t /*crc*/) {}
  // The line went away while a data block was written: the rest of it was
  // not written. OnDeviceLost follows.
  virtual void OnBlockCut(uint32_t /*offset*/, uint32_t /*index*/) {}
  virtual void OnImageCrcSent(uint32_t /*crc*/) {}
  // The device asked for block index (counted as in OnBlockSent) again once
  // more than the owner's m_nBlockRepeatLimit allows: nothing was sent and the
  // transfer is no longer active.
  virtual void OnRepeatLimit(uint32_t /*index*/, int32_t /*limit*/) {}
  // The image cannot be sent (at the transfer start, or on the start
  // answer). A stored-CRC mismatch is reported here only, with both values:
  // the client does not log it.
  virtual void OnImageRejected(ImageRefusal /*reason*/, uint32_t /*storedCrc*/,
                               uint32_t /*computedCrc*/, const std::string& /*detail*/) {}
  virtual void OnPortNotOpen() {}
  virtual void OnDeviceLost(const std::string& /*detail*/) {}
  // A device frame that could not be used (bad end mark, unknown code,
  // a block request with nothing staged).
  virtual void OnProtocolError(const std::string& /*line*/) {}
};

}  // namespace t42rm
