// What the record of a production run says beyond the transfer itself: which
// tool on which bench, who ran it, which run (a batch or a station's shift),
// and per slot its label and the serial of the unit in it. Given by options
// (--station-id, --operator, --serial PORT=SN, --summary FILE; the slot's
// label is the one --slot-label gives the screen) and made once per run. Pure functions but NewRunId().
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace t42rm::cli {

// The options as given.
struct RecordSettings {
  std::string stationId;
  std::string operatorName;
  std::vector<std::string> serials;     // PORT=SN
  std::string summary;                  // the CSV written at the end (and its JSON sibling)
  std::string toolVersion;              // not an option: the program's version
};

// Shared by every record line of one run.
struct RunIdentity {
  std::string toolVersion;
  std::string host;
  std::string stationId;
  std::string operatorName;
  std::string runId;
  std::map<std::string, std::string> serials;  // by port as given
};

// Reads PORT=VALUE items into a map; none with error set for an item without
// a port or a value, or a port given twice. The port ends at the last '=',
// so a label or serial may not hold one, but a Windows or by-id name never does.
std::optional<std::map<std::string, std::string>> ParsePortValues(
    const std::vector<std::string>& items, const char* option, std::string& error);

// The settings checked, with this host and a new run id; none with error set.
std::optional<RunIdentity> MakeRunIdentity(const RecordSettings& settings, std::string& error);

// "20261213T133005Z-9f2c41d7": when the run started, UTC, and 32 random bits,
// so that two benches started in the same second still differ.
std::string NewRunId(std::chrono::system_clock::time_point now);

// "2026-12-13T13:30:05.123Z"; with ms false "2026-12-13T13:30:05Z".
std::string UtcTime(std::chrono::system_clock::time_point t, bool ms);

// The value for port among values given by port name, or by the by-id name of
// the same slot; empty when neither was given.
std::string ValueForPort(const std::map<std::string, std::string>& values, const std::string& port,
                         const std::string& byId);

}  // namespace t42rm::cli
