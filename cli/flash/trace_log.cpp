/*
 * Writes the trace: each line with a local timestamp and level name, flushed at once, to stderr or
 * to a private file opened through OpenOutputFile. WriteLine drops lines until Open succeeds, and
 * the destructor closes only a file that Open opened.
 */
#include "cli/flash/trace_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/console.h"
#include "common/upgrade_types.h"
#include "common/visible_text.h"
#include "platform/output_file.h"

namespace t42rm::cli {
namespace {

// The local time now, "2025-03-01 14:02:07.123".
std::string LocalTimestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  // The milliseconds come from the epoch count modulo 1000; the seconds come from to_time_t.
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
      // A level with no name is written as its number.
      return std::to_string(level);
  }
}

bool TraceLog::Open(const std::string& target, bool append,
                    const std::vector<std::string>& notSameAs) {
  if (target == "-") {
    // Not owned, so the destructor leaves stderr open.
    file_ = stderr;
    owned_ = false;
    return true;
  }
  OutputFileRequest request;
  request.path = target;
  request.how = append ? OutputOpen::kAppend : OutputOpen::kReplace;
  // A trace holds every frame of a unit: the caller's alone.
  request.privateFile = true;
  request.notSameAs = notSameAs;
  std::string why;
  file_ = OpenOutputFile(request, why);
  if (!file_) {
    error_ = "cannot write the trace file " + target + ": " + why;
    return false;
  }
  owned_ = true;
  // The run marker is written only when appending, so that earlier runs can be told apart.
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
  // The timestamp is read before the lock is taken.
  const std::string stamp = LocalTimestamp();
  std::lock_guard lock(mutex_);
  // Lines quote names from outside (the image's, the port's): one line each,
  // shown as text, whether the trace is a file or the terminal.
  const std::string visible = VisibleText(line);
  std::fprintf(file_, "%s [%s] %s\n", stamp.c_str(), LogLevelName(level).c_str(), visible.c_str());
  // Flushed per line so that the file holds every line written so far.
  std::fflush(file_);
}

}  // namespace t42rm::cli
