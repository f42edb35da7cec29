// The JSON lines the tool writes, each event defined once: the events of
// `flash --json` (which a batch's or station's parent reads back from its
// children), the parent's own events, and the line of the record file. The
// writer and the reader both go through these structs, so a field renamed on
// one side is renamed on the other.
//
// Every line is one JSON object on one line, keys in the order of the struct.
// Text that is not valid UTF-8 (a file name in another encoding) is written
// with U+FFFD for each byte that is not, so every line parses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace t42rm::cli::events {

// Keys keep the order they were written in.
using Json = nlohmann::ordered_json;

// --- What a `flash --json` process writes ---

struct Begin {
  std::string port;
  std::string image;  // as given on the command line
  std::string mode;
  int64_t size = 0;
  uint32_t blocksPlanned = 0;
  uint32_t dataBlocks = 0;
  uint32_t fileBlocks = 0;
  uint32_t paddingBlocks = 0;
};

struct StartFrameSent {
  std::string mode;
  int64_t size = 0;
};

struct Staged {
  std::string mode;
  int64_t size = 0;
  uint32_t firstOffset = 0;
  uint32_t blocksExpected = 0;
  uint32_t fileBlocks = 0;
  uint32_t paddingBlocks = 0;
  std::string imageCrc;  // 8 hex digits
};

struct Block {
  uint32_t index = 0;
  uint32_t offset = 0;
  bool blank = false;
  bool repeat = false;
  std::optional<std::string> crc;  // data blocks only
  uint32_t done = 0;
  uint32_t expected = 0;
};

struct Warning {
  std::string message;
};

struct Finished {
  int exit = 0;
  std::string crc;  // the overall CRC sent
  uint32_t blocksSent = 0;
  uint32_t repeats = 0;
  double seconds = 0;
};

struct Failed {
  int exit = 0;
  std::string message;
};

using FlashEvent = std::variant<Begin, StartFrameSent, Staged, Block, Warning, Finished, Failed>;

// --- What a batch or station writes of its own ---

struct Note {
  std::string message;
};

struct Summary {
  bool station = false;
  uint32_t done = 0;
  uint32_t failed = 0;
  int exit = 0;
  double seconds = 0;
  std::vector<std::string> failedPorts;
  std::vector<std::string> unfinishedPorts;
};

// The version of the record line's fields: raised when a field changes its
// meaning or goes away (adding one does not). Lines without it are version 1:
// the fields from time to streamed_crc.
inline constexpr int kRecordSchema = 2;

// The line of the record file (`--log`) for one ended device; also a batch's
// or station's --json event when the device ends, and a row of --summary.
struct Device {
  int schema = kRecordSchema;
  std::string time;  // when it ended, UTC, to the second
  std::string port;
  std::string byId;
  std::string adapterSerial;
  std::string image;      // bare file name
  std::string imagePath;  // absolute
  int64_t imageSize = 0;
  std::string imageFileCrc;
  std::string mode;
  std::string result;  // "done" or "failed"
  int exit = 0;
  std::string message;
  double seconds = 0;
  uint32_t dataBlocks = 0;
  uint32_t blankBlocks = 0;
  uint32_t repeats = 0;
  std::optional<std::string> streamedCrc;  // only when the overall CRC was sent
  std::string start;  // UTC, to the millisecond
  std::string end;
  std::string toolVersion;
  std::string host;
  std::string stationId;
  std::string operatorName;
  std::string runId;  // shared by the units of one batch or shift
  std::string slotLabel;
  std::string unitSerial;  // the unit's, when given
  std::string imageSha256;
  std::optional<int> attempt;   // "try": with --retries, which try this line is (from 1)
  std::optional<bool> retried;  // with --retries: another try followed this one
};

// The demo's last line: whether the simulated device accepted the upgrade.
struct SimulatorVerdict {
  bool ok = false;
  std::string summary;
};

using AnyEvent = std::variant<Begin, StartFrameSent, Staged, Block, Warning, Finished, Failed, Note,
                              Summary, Device, SimulatorVerdict>;

// The event's name, its "event" field.
std::string_view NameOf(const AnyEvent& event);

// The line without a line end. A port tag goes first, before "event" (the
// parent's copy of a child's event); an event that names its port itself
// (begin, device) keeps its own.
std::string Line(const AnyEvent& event, const std::optional<std::string>& portTag = {});

// One line read back as a `flash --json` event; none for anything else (not
// JSON, not an object, another event, a field of the wrong type).
std::optional<FlashEvent> ParseFlashEvent(std::string_view line);
// Any event of this schema, and the port tag if the line had one.
struct Parsed {
  AnyEvent event;
  std::optional<std::string> portTag;
};
std::optional<Parsed> ParseLine(std::string_view line);

// Every event's name and fields in the order written (an optional one too):
// what the README documents.
struct EventFields {
  std::string name;
  std::vector<std::string> fields;
};
std::vector<EventFields> Schema();

// Seconds as written: rounded to the millisecond; null when not finite.
Json Seconds(double seconds);

}  // namespace t42rm::cli::events
