#include "cli/batch/device_state.h"

#include <type_traits>
#include <variant>

#include "cli/flash/exit_status.h"
#include "cli/views/percent.h"

namespace t42rm::cli {

int DeviceState::Percent() const {
  if (phase == DevicePhase::kDone) return 100;
  return PercentDone(done, expected);
}

DeviceOutcome DeviceState::Outcome() const {
  if (!Ended()) return DeviceOutcome::kRunning;
  if (phase == DevicePhase::kDone) return DeviceOutcome::kDone;
  return exitStatus >= kExitInterruptBase ? DeviceOutcome::kUnfinished : DeviceOutcome::kFailed;
}

void ApplyEvent(DeviceState& d, const events::FlashEvent& event) {
  std::visit(
      [&d](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, events::Begin>) {
          d.phase = DevicePhase::kWaiting;
          d.expected = e.blocksPlanned;
        } else if constexpr (std::is_same_v<T, events::Staged>) {
          d.phase = DevicePhase::kStreaming;
          d.expected = e.blocksExpected;
          d.imageCrc = e.imageCrc;
        } else if constexpr (std::is_same_v<T, events::Block>) {
          d.phase = DevicePhase::kStreaming;
          if (e.repeat) ++d.repeats;
          if (e.blank) {
            ++d.blankBlocks;
          } else {
            ++d.dataBlocks;
          }
          d.done = e.done;
          d.expected = e.expected;
        } else if constexpr (std::is_same_v<T, events::Finished>) {
          d.phase = DevicePhase::kDone;
          d.exitStatus = e.exit;
          d.imageCrc = e.crc;
          d.seconds = e.seconds;
          d.done = d.expected;
        } else if constexpr (std::is_same_v<T, events::Failed>) {
          d.phase = DevicePhase::kFailed;
          // A failure never says 0; one that does is not a success either.
          d.exitStatus = e.exit != kExitDone ? e.exit : kExitDeviceLost;
          d.message = e.message;
        }
        // start_frame_sent: still waiting for the device. warning: shown by
        // the views that show every event; not part of the state.
      },
      event);
}

void ApplyExit(DeviceState& d, int exitCode, int signal, const std::string& lastError) {
  // The overall CRC was sent: the unit is upgraded, even if a Ctrl-C caught
  // the process on its way out.
  if (d.phase == DevicePhase::kDone && (exitCode == kExitDone || signal != 0)) {
    d.exitStatus = kExitDone;
    return;
  }
  if (signal != 0) {
    // A crash of the device's process: the unit may be half-written.
    d.phase = DevicePhase::kFailed;
    d.exitStatus = kExitDeviceLost;
    d.message = "the upgrade process for this port ended by signal " + std::to_string(signal);
    return;
  }
  d.exitStatus = exitCode;
  d.phase = DevicePhase::kFailed;
  if (exitCode == kExitDone) {
    // Exit 0 without the finished event: not a success we can vouch for.
    d.exitStatus = kExitDeviceLost;
    d.message = "the upgrade process for this port ended without a result";
  } else if (d.message.empty()) {
    d.message = lastError.empty() ? "failed with exit status " + std::to_string(exitCode)
                                  : lastError;
  }
}

bool Retryable(int exitStatus) {
  return exitStatus == kExitDeviceSilent || exitStatus == kExitDeviceLost;
}

int ExitSeverity(int s) {
  switch (s) {
    case kExitDone: return 0;
    case kExitUsage: return 1;
    case kExitImageRefused: return 2;
    case kExitPortFailed: return 3;
    case kExitDeviceSilent: return 4;
    case kExitDeviceLost: return 5;
    case kExitDeviceLooping: return 5;
    default: return s >= kExitInterruptBase ? 6 : 5;
  }
}

int WorseExitStatus(int a, int b) { return ExitSeverity(b) > ExitSeverity(a) ? b : a; }

int BatchExitStatus(const std::vector<int>& statuses) {
  int worst = kExitDone;
  for (const int s : statuses) worst = WorseExitStatus(worst, s);
  return worst;
}

int BatchEndStatus(int worstStatus, int stop) {
  if (stop != 0 && worstStatus >= kExitInterruptBase) return kExitInterruptBase + stop;
  return worstStatus;
}

std::string PortBaseName(const std::string& port) {
  const size_t slash = port.find_last_of("/\\");
  return slash == std::string::npos ? port : port.substr(slash + 1);
}

}  // namespace t42rm::cli
