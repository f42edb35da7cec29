/*
 * ParsePortValues and MakeRunIdentity check the record options and build the identity shared by a
 * run's records. UtcTime formats times, and NewRunId makes the run's id from its start second and
 * random bits. ValueForPort looks up a slot's value by its port name first, then by its by-id
 * name.
 */
#include "cli/batch/run_identity.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "platform/host_name.h"

namespace t42rm::cli {

std::optional<std::map<std::string, std::string>> ParsePortValues(
    const std::vector<std::string>& items, const char* option, std::string& error) {
  std::map<std::string, std::string> values;
  for (const std::string& item : items) {
    // The port ends at the first '=', so the value keeps any later one: "COM3=A=B" gives port COM3
    // and value "A=B".
    const size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == item.size()) {
      error = std::string(option) + " wants PORT=VALUE, not '" + item + "'";
      return std::nullopt;
    }
    // emplace keeps the first entry, so a port given twice is an error even when both values are
    // the same.
    if (!values.emplace(item.substr(0, eq), item.substr(eq + 1)).second) {
      error = std::string(option) + " names " + item.substr(0, eq) + " twice";
      return std::nullopt;
    }
  }
  return values;
}

std::optional<RunIdentity> MakeRunIdentity(const RecordSettings& s, std::string& error) {
  RunIdentity run;
  const auto serials = ParsePortValues(s.serials, "--serial", error);
  if (!serials) return std::nullopt;
  run.serials = *serials;
  run.toolVersion = s.toolVersion;
  run.host = HostName();
  run.stationId = s.stationId;
  run.operatorName = s.operatorName;
  run.runId = NewRunId(std::chrono::system_clock::now());
  return run;
}

std::string UtcTime(std::chrono::system_clock::time_point t, bool ms) {
  using namespace std::chrono;
  // Seconds and milliseconds come from the one count, so the fraction always belongs to the second
  // printed.
  const auto sinceEpoch = duration_cast<milliseconds>(t.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1000);
  std::tm utc{};
  // gmtime's static result is used at once, on the one thread that writes records.
  if (const std::tm* p = std::gmtime(&seconds)) utc = *p;
  char text[40];
  // The date part takes 19 characters, leaving room in text for ".123Z" and the terminator; n
  // marks where the suffix goes.
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  if (ms)
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(sinceEpoch % 1000));
  else
    std::snprintf(text + n, sizeof text - n, "Z");
  return text;
}

std::string NewRunId(std::chrono::system_clock::time_point now) {
  // Dropping '-' and ':' leaves 20261213T133005Z; %08x then pads the random value to eight hex
  // digits.
  std::string stamp = UtcTime(now, false);  // 2026-12-13T13:30:05Z
  std::erase(stamp, '-');
  std::erase(stamp, ':');
  std::random_device random;
  char tail[16];
  std::snprintf(tail, sizeof tail, "-%08x", static_cast<unsigned>(random()));
  return stamp + tail;
}

std::string ValueForPort(const std::map<std::string, std::string>& values, const std::string& port,
                         const std::string& byId) {
  auto it = values.find(port);
  // The port's own name wins. The by-id name is tried only when it is non-empty.
  if (it == values.end() && !byId.empty()) it = values.find(byId);
  return it == values.end() ? std::string() : it->second;
}

}  // namespace t42rm::cli
