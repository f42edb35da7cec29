// Image staging on the device's start answer, and block streaming.
#include <algorithm>
#include <cstring>
#include <new>

#include "common/base_global.h"
#include "common/byte_order.h"
#include "platform/image_file.h"
#include "protocol/cSerialClient1.h"
#include "protocol/staging_layout.h"
#include "protocol/streaming_state.h"

namespace t42rm {

std::unique_ptr<uint8_t[]> g_pImage;
uint32_t g_nImageLen = 0;
uint32_t g_dwImageCrc = 0;
int32_t g_nBlockOffset = 0;
uint32_t g_nFirstBlockOffset = 0;

std::unique_ptr<uint8_t[]> NewStagingBuffer(uint32_t n) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]());
}
std::unique_ptr<uint8_t[]> (*g_pfnNewStagingBuffer)(uint32_t n) = NewStagingBuffer;

void ResetStreamingState() {
  g_nHeaderState = 0;
  g_Scratch.fill(0);
  g_pImage.reset();
  g_nImageLen = 0;
  g_dwImageCrc = 0;
  g_nBlockOffset = 0;
  g_nFirstBlockOffset = 0;
}

void cSerialClient1::RejectImage(ImageRefusal reason, uint32_t stored, uint32_t computed,
                                 const char* detail) {
  // A stored-CRC mismatch is not logged: the observer has both values.
  if (reason != ImageRefusal::kStoredCrcMismatch) {
    char line[kLogLineSize];
    std::snprintf(line, sizeof line, "StageImage: %s: %s", ImageRefusalText(reason), detail);
    WriteLog(kLogError, line);
  }
  if (m_observer) m_observer->OnImageRejected(reason, stored, computed, detail);
}

std::string cSerialClient1::RefusalDetail(ImageRefusal refusal, const StagingLayout& layout,
                                          int32_t size) {
  if (refusal == ImageRefusal::kNothingFromFile) return NothingFromFileDetail(layout);
  return "size " + std::to_string(size);
}

int cSerialClient1::StageImage(UpgradeMode mode, uint16_t status) {
  if (!m_pOwner) return -1;
  const UpgradeJob& job = m_pOwner->m_job;
  const std::string& path = job.szFullPath.empty() ? job.szFileName : job.szFullPath;

  // Whatever happens below, nothing of a previous staging stays in use: no
  // block or overall CRC of an earlier image (or an upload's open file) may
  // go out in answer to this start answer's transfer.
  CloseImageFile();
  g_pImage.reset();
  g_nImageLen = 0;
  g_dwImageCrc = 0;
  g_nBlockOffset = 0;
  g_nFirstBlockOffset = 0;
  m_nBlockRepeats = 0;

  StagingLayout layout;
  const ImageRefusal refusal = PlanStaging(mode, job.nFileSize, layout);
  if (refusal == ImageRefusal::kSizeOutOfRange || refusal == ImageRefusal::kTooShort) {
    RejectImage(refusal, 0, 0, RefusalDetail(refusal, layout, job.nFileSize).c_str());
    return -1;
  }
  const uint32_t size = layout.size;
  const uint32_t len = layout.bufferLength;

  std::unique_ptr<uint8_t[]> buffer = g_pfnNewStagingBuffer(len == 0 ? 1 : len);
  if (!buffer) {
    RejectImage(ImageRefusal::kNoMemory, 0, 0, path.c_str());
    return -1;
  }

  std::string why;
  m_pImageFile.reset(OpenImageFile(path, why));
  if (!m_pImageFile) {
    const std::string detail = path + ": " + why;
    RejectImage(NotRegularFileKind(path).empty() ? ImageRefusal::kCannotOpen
                                                 : ImageRefusal::kNotRegularFile,
                0, 0, detail.c_str());
    return -1;
  }
  const size_t got = size ? std::fread(buffer.get(), 1, size, m_pImageFile.get()) : 0;
  CloseImageFile();
  if (got != size) {
    // A file that shrank since it was chosen must not go out padded with zeros.
    char detail[96];
    std::snprintf(detail, sizeof detail, "read %zu of %u bytes", got, size);
    RejectImage(ImageRefusal::kShrunk, 0, 0, detail);
    return -1;
  }
  uint8_t* image = buffer.get();

  if (layout.firmware) {
    const uint32_t computed = Crc32(image, size - kQlbTrailerSize);
    const uint32_t stored = get_le32(image + size - kQlbTrailerSize);
    if (computed != stored) {
      // The raw file stays staged from offset 0, and the CRC answer reports
      // the computed value: the device asked for this image, nothing is sent.
      g_pImage = std::move(buffer);
      g_nImageLen = len;
      g_dwImageCrc = computed;
      char detail[96];
      std::snprintf(detail, sizeof detail, "stored %08x, computed %08x", stored, computed);
      RejectImage(ImageRefusal::kStoredCrcMismatch, stored, computed, detail);
      return 0;
    }
  }
  if (refusal == ImageRefusal::kNothingFromFile) {
    RejectImage(refusal, 0, 0, RefusalDetail(refusal, layout, job.nFileSize).c_str());
    return -1;
  }

  if (layout.firmware) {
    std::memmove(image, image + kQlbHeaderSize, layout.contentLength);
    std::memset(image + layout.contentLength, 0xFF, kQlbOverhead);
  }
  g_pImage = std::move(buffer);
  g_nImageLen = len;
  g_dwImageCrc = Crc32(image + layout.crcStart, layout.crcLength);
  g_nBlockOffset = static_cast<int32_t>(layout.firstOffset);
  g_nFirstBlockOffset = layout.firstOffset;

  if (m_observer) {
    StagedImage info;
    info.mode = mode;
    info.size = size;
    info.firstOffset = layout.firstOffset;
    info.bufferLength = len;
    info.blocksExpected = layout.blocks;
    info.fileBlocks = layout.fileBlocks;
    info.paddingBlocks = layout.PaddingBlocks();
    info.imageCrc = g_dwImageCrc;
    m_observer->OnImageStaged(info);
  }
  return SendNextBlock(status);
}

int cSerialClient1::SendNextBlock(uint16_t status) {
  const bool repeat = status == kStatusRepeat;
  const int32_t offsetDue = g_nBlockOffset;
  if (repeat) {
    // The block before the one due; below the first byte that is block 0.
    g_nBlockOffset = std::max(0, g_nBlockOffset - kBlockSize);
  }
  if (!g_pImage || g_nBlockOffset < 0 ||
      static_cast<uint64_t>(g_nBlockOffset) + kBlockSize > g_nImageLen) {
    char line[kLogLineSize];
    std::snprintf(line, sizeof line, "SendNextBlock: no block at offset 0x%x (staged %u bytes)",
                  static_cast<unsigned>(g_nBlockOffset), g_pImage ? g_nImageLen : 0u);
    WriteLog(kLogError, line);
    if (m_observer) m_observer->OnProtocolError(line);
    return -1;
  }
  const uint32_t offset = static_cast<uint32_t>(g_nBlockOffset);
  const uint32_t index = BlockIndex(offset);
  m_nBlockRepeats = repeat ? m_nBlockRepeats + 1 : 0;
  const int32_t limit = m_pOwner ? m_pOwner->m_nBlockRepeatLimit : 0;
  if (repeat && limit > 0 && m_nBlockRepeats > limit) {
    char line[kLogLineSize];
    std::snprintf(line, sizeof line,
                  "SendNextBlock: block at offset 0x%x asked for again more than %d times; "
                  "the transfer ends",
                  static_cast<unsigned>(offset), static_cast<int>(limit));
    WriteLog(kLogError, line);
    // Nothing was sent: the offset stays where it was.
    g_nBlockOffset = offsetDue;
    m_bTransferActive = false;
    if (m_observer) m_observer->OnRepeatLimit(index, limit);
    return -1;
  }
  const uint8_t* block = g_pImage.get() + offset;
  const bool blank = IsBlankBlock(block) != 0;
  uint32_t crc = 0;
  if (blank) {
    ex_Send(kLogSend, "NON_DATA", kCodeBlockHeader, 1, 0, 0);
  } else {
    char trace[48];
    std::snprintf(trace, sizeof trace, "%08x, %d \n", offset, static_cast<int>(offset));
    Trace(trace);
    crc = Crc32(block, kBlockSize);
    char label[16];
    std::snprintf(label, sizeof label, "crc=%08x", crc);
    // The CRC goes high half first, the opposite of the size in B_UPGRADE_START.
    ex_Send(kLogSend, label, kCodeBlockHeader, 0, static_cast<int>(crc >> 16),
            static_cast<int>(crc & 0xFFFF));
    GetClock().SleepMs(kBlockHeaderPauseMs);
    if (!WriteBlock(block)) {
      // The line went away during the block: the rest of it was not written,
      // and the block is not counted as sent.
      if (m_observer) m_observer->OnBlockCut(offset, index);
      OnDeviceLost(Device().LastError());
      return -1;
    }
  }
  g_nBlockOffset += kBlockSize;
  if (m_observer) m_observer->OnBlockSent(offset, index, blank, repeat, crc);
  return 0;
}

uint32_t cSerialClient1::BlockIndex(uint32_t offset) {
  return offset >= g_nFirstBlockOffset ? (offset - g_nFirstBlockOffset) / kBlockSize : 0;
}

int cSerialClient1::DevCrcRequest() {
  g_nBlockOffset = 0;
  ex_Send(kLogSend, "CRC", kCodeImageCrc, 0, static_cast<int>(g_dwImageCrc >> 16),
          static_cast<int>(g_dwImageCrc & 0xFFFF));
  m_bTransferActive = false;
  if (m_observer) m_observer->OnImageCrcSent(g_dwImageCrc);
  return 0;
}

int cSerialClient1::WriteBlock(const uint8_t* block) {
  for (int k = 0; k < kBlockWrites; ++k) {
    // An unplugged adapter fails every write; the rest of the block would
    // only go into a dead line, a second of pauses for nothing.
    if (LineGone()) return 0;
    if (k > 0) GetClock().SleepMs(kBlockWritePauseMs);
    SendBytes(block + k * kBlockWriteSize, kBlockWriteSize);
  }
  // Every piece was handed over: the block is sent, even if the line goes
  // now (the device may well have had all of it before it went).
  return 1;
}

int cSerialClient1::IsBlankBlock(const uint8_t* bytes) {
  for (int i = 0; i < kBlockSize; ++i)
    if (bytes[i] != 0xFF) return 0;
  return 1;
}

}  // namespace t42rm
