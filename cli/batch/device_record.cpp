/*
 * Works out what a unit received and writes it down. IdentifyImage reads the image once for its
 * size, CRC-32 and SHA-256, and IdentifyPort matches a port name against the listed serial ports.
 * DeviceRecord merges both with the device's final state and the run's identity into one record.
 * RecordFile holds an append handle that Open must set before Append writes anything; each Append
 * writes one line and flushes it.
 */
#include "cli/batch/device_record.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/views/events.h"
#include "common/base_global.h"
#include "common/sha256.h"
#include "platform/output_file.h"
#include "platform/file_path.h"
#include "platform/image_file.h"

namespace t42rm::cli {

namespace fs = std::filesystem;

bool IdentifyImage(const std::string& path, UpgradeMode mode, ImageIdentity& out) {
  // Opened as every image is: by its wide name on Windows (a narrow stream
  // cannot open "Gerät.qlu" there), and never blocking on a pipe or device.
  std::string why;
  std::FILE* in = OpenImageFile(path, why);
  if (!in) return false;
  NameImage(path, out);
  out.mode = mode;
  out.size = 0;
  uint32_t crc = kCrc32Init;
  Sha256 sha;
  // The 64 KiB buffer exists once per thread rather than on the stack. The loop stops when fread
  // returns 0, at end of file or on a read error, and ferror then tells the two apart.
  static thread_local uint8_t buf[64 * 1024];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    crc = Crc32Update(crc, buf, n);
    sha.Update(buf, n);
    out.size += static_cast<int64_t>(n);
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  // On a read error out keeps the name, mode and partial size set so far, but its CRC and hash
  // fields are left as they were.
  if (failed) return false;
  out.fileCrc = Crc32Final(crc);
  out.sha256 = sha.FinalHex();
  return true;
}

void NameImage(const std::string& path, ImageIdentity& out) {
  const fs::path given = PathFromText(path);
  std::error_code ec;
  const fs::path full = fs::absolute(given, ec);
  // When absolute() fails the text is kept as given; otherwise it is normalised, so "img/../a.qlu"
  // run from /work becomes /work/a.qlu.
  out.path = ec ? path : TextFromPath(full.lexically_normal());
  out.name = TextFromPath(given.filename());
}

PortIdentity IdentifyPort(const std::string& port, const std::vector<SerialPortInfo>& known) {
  std::error_code ec;
  const fs::path real = fs::canonical(port, ec);
  PortIdentity id;
  // The first listed port that matches wins and supplies both by-id path and serial number.
  for (const auto& p : known) {
    const bool same = p.path == port || (!p.byIdPath.empty() && p.byIdPath == port) ||
                      (!ec && fs::canonical(p.path, ec) == real);
    ec.clear();
    if (!same) continue;
    id.byIdPath = p.byIdPath;
    id.serialNumber = p.serialNumber;
    break;
  }
  // A by-id path missing from the list still records itself as the by-id name.
  if (id.byIdPath.empty() && port.find("/serial/by-id/") != std::string::npos) id.byIdPath = port;
  return id;
}

events::Device DeviceRecord(const DeviceState& d, const ImageIdentity& image,
                            const PortIdentity& port, const RunIdentity& run, UnitTimes times) {
  char crc[16];
  // Eight zero-padded lowercase hex digits, so 0x1a2b becomes "00001a2b"; 16 bytes leave room for
  // the terminator.
  std::snprintf(crc, sizeof crc, "%08x", image.fileCrc);
  events::Device r;
  r.time = UtcTime(times.end, false);
  r.port = d.port;
  r.byId = port.byIdPath;
  r.adapterSerial = port.serialNumber;
  r.image = image.name;
  r.imagePath = image.path;
  r.imageSize = image.size;
  r.imageFileCrc = crc;
  r.mode = ModeName(image.mode);
  // Every phase but kDone, including one never finished, is recorded as failed.
  r.result = d.phase == DevicePhase::kDone ? "done" : "failed";
  r.exit = d.exitStatus;
  r.message = d.message;
  r.seconds = d.seconds;
  r.dataBlocks = d.dataBlocks;
  r.blankBlocks = d.blankBlocks;
  r.repeats = d.repeats;
  // Only a unit that was sent the overall CRC has one: the CRC a failed unit
  // was staged with never reached it.
  if (d.phase == DevicePhase::kDone) r.streamedCrc = d.imageCrc;
  r.start = UtcTime(times.start, true);
  r.end = UtcTime(times.end, true);
  r.toolVersion = run.toolVersion;
  r.host = run.host;
  r.stationId = run.stationId;
  r.operatorName = run.operatorName;
  r.runId = run.runId;
  r.slotLabel = d.label;
  r.unitSerial = ValueForPort(run.serials, d.port, port.byIdPath);
  r.imageSha256 = image.sha256;
  // With --retries each try has a line; "retried": another try followed it.
  if (d.attempt > 0) {
    r.attempt = d.attempt;
    r.retried = d.retryFollows;
  }
  return r;
}

std::string DeviceRecordLine(const DeviceState& d, const ImageIdentity& image,
                             const PortIdentity& port, const RunIdentity& run, UnitTimes times) {
  return events::Line(DeviceRecord(d, image, port, run, times));
}

RecordFile::~RecordFile() {
  if (file_) std::fclose(file_);
}

bool RecordFile::Open(const std::string& path, const std::vector<std::string>& notSameAs) {
  OutputFileRequest request;
  request.path = path;
  // Append keeps the records of earlier runs already in the file.
  request.how = OutputOpen::kAppend;
  request.notSameAs = notSameAs;
  std::string why;
  file_ = OpenOutputFile(request, why);
  if (!file_) {
    error_ = "cannot write the record file " + path + ": " + why;
    return false;
  }
  path_ = path;
  return true;
}

bool RecordFile::Append(const std::string& line) {
  if (!file_) return false;
  const std::string whole = line + "\n";
  // Line and line end go in one fwrite and are flushed at once. A failure of either sets error_
  // from errno and returns false.
  if (std::fwrite(whole.data(), 1, whole.size(), file_) != whole.size() ||
      std::fflush(file_) != 0) {
    error_ = "cannot write the record file " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace t42rm::cli
