/*
 * Replays StageImage offline: PlanStaging gives the layout, then a firmware file's header is read
 * and the content is read block by block into one reused buffer, padded with 0xFF up to fillEnd
 * and with zeros beyond. For each block the overall CRC region is accumulated and, from
 * firstOffset on, the block's offset, blankness and CRC are recorded. A firmware trailer is then
 * checked against the CRC of header and content. Every failure goes through Refuse.
 */
#include "protocol/image_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <cstdint>
#include <system_error>

#include "common/base_global.h"
#include "common/byte_order.h"
#include "platform/file_path.h"
#include "platform/image_file.h"
#include "protocol/staging_layout.h"

namespace t42rm {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Fields set before the refusal (mode, size, firmware, offsets, stored and computed CRCs) are
// kept; only the streaming results are cleared.
ImageReport Refuse(ImageReport r, ImageRefusal problem, std::string detail) {
  r.problem = problem;
  r.detail = std::move(detail);
  r.blocks.clear();
  r.blankBlocks = 0;
  r.fileBlocks = 0;
  r.paddingBlocks = 0;
  r.imageCrc = 0;
  return r;
}

// Reads exactly n bytes, or says why not.
bool ReadExactly(std::FILE* f, uint8_t* out, size_t n, std::string& why) {
  // Blocks wholly past the content ask for zero bytes, which succeed without touching the file.
  if (n == 0) return true;
  const size_t got = std::fread(out, 1, n, f);
  if (got == n) return true;
  // A short read with no stream error means the file ended before its reported size.
  why = std::ferror(f) ? std::strerror(errno) : "end of file";
  return false;
}

}  // namespace

ImageReport InspectImage(const std::string& path, UpgradeMode mode) {
  ImageReport r;
  r.mode = mode;
  // A mode outside kModeFirmware to kModeChannel is refused before the file is examined.
  if (mode < kModeFirmware || mode > kModeChannel)
    return Refuse(r, ImageRefusal::kBadMode, std::to_string(mode));
  r.firmware = mode == kModeFirmware || mode == kModeBootAndFirmware;

  // The kind is checked before opening, so a pipe or device is never opened.
  if (const std::string kind = NotRegularFileKind(path); !kind.empty())
    return Refuse(r, ImageRefusal::kNotRegularFile, path + " is " + kind);
  std::string why;
  std::unique_ptr<std::FILE, FileCloser> file(OpenImageFile(path, why));
  if (!file) return Refuse(r, ImageRefusal::kUnreadable, why);
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(PathFromText(path), ec);
  if (ec) return Refuse(r, ImageRefusal::kUnreadable, ec.message());
  r.size = static_cast<int64_t>(std::min<uintmax_t>(bytes, INT64_MAX));

  StagingLayout l;
  // kNothingFromFile is acted on only at the end, after the stored CRC check, in the same order
  // StageImage reports them.
  const ImageRefusal refusal = PlanStaging(mode, r.size, l);
  if (refusal == ImageRefusal::kSizeOutOfRange)
    return Refuse(r, ImageRefusal::kSizeOutOfRange,
                  std::to_string(r.size) + " bytes, at most " + std::to_string(kMaxImageSize));
  if (refusal == ImageRefusal::kTooShort)
    return Refuse(r, ImageRefusal::kTooShort,
                  std::to_string(r.size) + " bytes, at least " + std::to_string(kQlbOverhead));
  r.firstOffset = l.firstOffset;
  r.bufferLength = l.bufferLength;

  // The staging buffer as StageImage lays it out, one block at a time.
  uint32_t fileCrc = kCrc32Init;
  if (r.firmware) {
    std::array<uint8_t, kQlbHeaderSize> header{};
    if (!ReadExactly(file.get(), header.data(), header.size(), why))
      return Refuse(r, ImageRefusal::kShortRead, why);
    fileCrc = Crc32Update(fileCrc, header.data(), header.size());
  }

  uint32_t regionCrc = kCrc32Init;
  std::vector<StreamedBlock> blocks;
  uint32_t blanks = 0;
  std::array<uint8_t, kBlockSize> block{};
  for (uint32_t pos = 0; pos < l.bufferLength; pos += kBlockSize) {
    const uint32_t end = pos + kBlockSize;
    // With contentLength one block plus 100 bytes, the second block reads 100 bytes and every
    // later block reads none.
    const uint32_t n =
        l.contentLength > pos ? std::min<uint32_t>(l.contentLength - pos, kBlockSize) : 0;
    if (!ReadExactly(file.get(), block.data(), n, why))
      return Refuse(r, ImageRefusal::kShortRead, why);
    if (r.firmware) fileCrc = Crc32Update(fileCrc, block.data(), n);
    // The bytes from n up to fillEnd (clamped into this block) become 0xFF and the rest become
    // zero; a fillEnd at or below pos leaves ffTo at 0, so all padding is zero.
    const uint32_t ffTo = std::clamp(l.fillEnd, pos, end) - pos;
    std::fill(block.begin() + n, block.begin() + std::max(n, ffTo), uint8_t{0xFF});
    std::fill(block.begin() + std::max(n, ffTo), block.end(), uint8_t{0});

    // The region is clamped into each block in turn, so the per-block updates add up to one CRC
    // over crcStart to crcStart plus crcLength.
    const uint32_t from = std::clamp(l.crcStart, pos, end);
    const uint32_t to = std::clamp(l.crcStart + l.crcLength, pos, end);
    if (to > from) regionCrc = Crc32Update(regionCrc, block.data() + (from - pos), to - from);

    // Blocks before firstOffset count toward the CRCs but are not streamed, so they are not
    // listed.
    if (pos >= l.firstOffset) {
      const bool blank =
          std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xFF; });
      blocks.push_back({pos, blank, blank ? 0u : Crc32(block.data(), block.size())});
      if (blank) ++blanks;
    }
  }
  r.blocks = std::move(blocks);
  r.blankBlocks = blanks;
  r.fileBlocks = l.fileBlocks;
  r.paddingBlocks = l.PaddingBlocks();
  r.imageCrc = Crc32Final(regionCrc);

  if (r.firmware) {
    std::array<uint8_t, kQlbTrailerSize> trailer{};
    if (!ReadExactly(file.get(), trailer.data(), trailer.size(), why))
      return Refuse(r, ImageRefusal::kShortRead, why);
    r.computedCrc = Crc32Final(fileCrc);
    r.storedCrc = get_le32(trailer.data());
    if (r.storedCrc != r.computedCrc) {
      char detail[80];
      std::snprintf(detail, sizeof detail, "stored %08x, computed %08x", r.storedCrc,
                    r.computedCrc);
      return Refuse(r, ImageRefusal::kStoredCrcMismatch, detail);
    }
  }
  if (refusal == ImageRefusal::kNothingFromFile)
    return Refuse(r, ImageRefusal::kNothingFromFile, NothingFromFileDetail(l));
  return r;
}

}  // namespace t42rm
