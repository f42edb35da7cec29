/*
 * Writes a transfer's trace, one timestamped line per call, to a file or to stderr. Until Open
 * succeeds, or after it fails, WriteLine writes nothing. Each line carries the local time to the
 * millisecond and the level's name, and is flushed at once so the file holds every line written so
 * far.
 */
#include "cli/trace_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstring>

#include "cli/os_console.h"
#include "common/upgrade_types.h"
#include "platform/file_path.h"

namespace t42rm::cli {
namespace {

// The local time now, "2025-03-01 14:02:07.123".
std::string LocalTimestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  // These are the milliseconds past the whole second, appended after strftime because %S has no
  // fraction; for example, 14:02:07 and 123 ms give '14:02:07.123'.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  ToLocalTime(secs, local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char text[48];
  std::snprintf(text, sizeof text, "%s.%03d", stamp, static_cast<int>(ms));
  return text;
}

}  // namespace

// An unknown level is written as its number, so a line never lacks a level.
std::string LogLevelName(int level) {
  switch (level) {
    case kLogLink:
      return "link";
    case kLogError:
      return "error";
    case kLogRecv:
      return "recv";
    case kLogSend:
      return "send";
    default:
      return std::to_string(level);
  }
}

bool TraceLog::Open(const std::string& target, bool append) {
  // '-' means stderr, which is not owned, so the destructor never closes it.
  if (target == "-") {
    file_ = stderr;
    owned_ = false;
    return true;
  }
  file_ = OpenFile(PathFromText(target), append ? "a" : "w");
  if (!file_) {
    error_ = "cannot write the trace file " + target + ": " + std::strerror(errno);
    return false;
  }
  owned_ = true;
  // Only an appended file gets a separator line, marking where this run's lines begin after
  // earlier runs'.
  if (append) {
    std::fprintf(file_, "%s ---- new run ----\n", LocalTimestamp().c_str());
    std::fflush(file_);
  }
  return true;
}

TraceLog::~TraceLog() {
  if (owned_ && file_) std::fclose(file_);
}

void TraceLog::WriteLine(int level, std::string_view line) {
  if (!file_) return;
  const std::string stamp = LocalTimestamp();
  // The lock keeps lines from concurrent callers from interleaving within one line.
  std::lock_guard lock(mutex_);
  std::fprintf(file_, "%s [%s] %.*s\n", stamp.c_str(), LogLevelName(level).c_str(),
               static_cast<int>(line.size()), line.data());
  std::fflush(file_);
}

}  // namespace t42rm::cli
