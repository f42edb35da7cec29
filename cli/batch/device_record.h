// The record file of a production line (`--log FILE`): one JSON line per
// device that finished or failed, appended, so that it can be proved later
// which unit got which image. Lines are written whole, one write each.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/batch/device_state.h"
#include "cli/batch/run_identity.h"
#include "cli/views/events.h"
#include "common/upgrade_types.h"
#include "platform/serial_ports.h"

namespace t42rm::cli {

struct ImageIdentity {
  std::string name;  // bare file name
  std::string path;  // absolute
  int64_t size = 0;
  uint32_t fileCrc = 0;  // CRC-32 of the whole file as it is on disk
  UpgradeMode mode = 0;
  std::string sha256;  // of the same bytes, hex
};

// Reads the file once to compute its CRC-32; false when it cannot be read.
bool IdentifyImage(const std::string& path, UpgradeMode mode, ImageIdentity& out);
// Sets only the name and the absolute path of out from path.
void NameImage(const std::string& path, ImageIdentity& out);

struct PortIdentity {
  std::string byIdPath;      // /dev/serial/by-id/... name, if known
  std::string serialNumber;  // the adapter's serial number, if known
};

// What the port list says of port, which may itself be a by-id path or
// another link to a listed device.
PortIdentity IdentifyPort(const std::string& port, const std::vector<SerialPortInfo>& known);

// When a unit's upgrade started and ended.
struct UnitTimes {
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
};

// The record of one ended device, and as its line.
events::Device DeviceRecord(const DeviceState& device, const ImageIdentity& image,
                            const PortIdentity& port, const RunIdentity& run, UnitTimes times);
std::string DeviceRecordLine(const DeviceState& device, const ImageIdentity& image,
                             const PortIdentity& port, const RunIdentity& run, UnitTimes times);

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens path for appending (created 0640 if missing); a link at the name,
  // a file that is not ours, or one in notSameAs is refused; false with
  // error() set.
  bool Open(const std::string& path, const std::vector<std::string>& notSameAs = {});
  const std::string& path() const { return path_; }
  bool IsOpen() const { return file_ != nullptr; }
  // Appends line and a line end, flushed at once; false if it failed.
  bool Append(const std::string& line);
  const std::string& error() const { return error_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace t42rm::cli
