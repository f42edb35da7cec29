/*
 * Runs a station of fixed slots, one per serial port, each upgrading unit after unit.
 * RunFixedStation opens a shift, adds the given ports, and on each poll adds ports matching the
 * pattern. It then loops until a stop: polling and reopening idle lines at the poll interval,
 * feeding typed keys, watching the slots, and pumping the runner for at most one tick. Each slot
 * goes idle, then running on its key or when its listener hears a unit, then finished once the
 * runner is no longer busy with its port, then running again. A slot's listening line is closed
 * before its upgrade starts, because the upgrade opens the port itself.
 */
#include "cli/batch/fixed_station.h"

#include <algorithm>
#include <memory>

#include "cli/batch/device_runner.h"
#include "cli/batch/slot_keys.h"
#include "cli/flash/stop_reason.h"

namespace t42rm::cli {
namespace {

// How often the keys and the idle slots' lines are looked at.
constexpr std::chrono::milliseconds kTick{50};

// kIdle: never started; kFinished: at least one upgrade has ended. Enter restarts only the
// finished ones.
enum class SlotState { kIdle, kRunning, kFinished };

struct Slot {
  std::string port;
  SlotState state = SlotState::kIdle;
  std::unique_ptr<SlotListener> listener;
  bool cannotListenSaid = false;  // once, until its line opens again
};

class FixedStation {
 public:
  FixedStation(DeviceRunner& runner, BatchView& view, const SerialDeviceFactory& lines,
               const SlotLabels& labels)
      : runner_(runner), view_(view), lines_(lines), labels_(labels) {}

  // A port already in a slot is ignored. The key reader is told the new count so that number keys
  // reach the new slot.
  void Add(const std::string& port) {
    if (std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.port == port; }))
      return;
    Slot s;
    s.port = port;
    s.listener = std::make_unique<SlotListener>(port, lines_);
    slots_.push_back(std::move(s));
    keys_.SetSlots(slots_.size());
  }
  size_t Count() const { return slots_.size(); }
  std::string Names() const {
    std::string out;
    for (size_t i = 0; i < slots_.size(); ++i)
      out += (i ? ", " : "") + std::to_string(i + 1) + " " + ShownName(i);
    return out;
  }
  void SetPortList(std::vector<SerialPortInfo> list) { list_ = std::move(list); }

  // Opens the line of every slot that waits for a unit (again after a
  // failure: an adapter may have been plugged back).
  void OpenIdleLines() {
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& s = slots_[i];
      // A running slot's port belongs to its upgrade; an open line needs nothing.
      if (s.state == SlotState::kRunning || s.listener->IsOpen()) continue;
      if (s.listener->Open()) {
        s.cannotListenSaid = false;
      } else if (!s.cannotListenSaid) {
        s.cannotListenSaid = true;
        view_.Note("station: slot " + Label(i) + ": cannot listen for its unit (" +
                   s.listener->Error() + "); its key still starts it");
      }
    }
  }

  void TakeKeys(const std::string& typed) {
    // Feed gives slot numbers from 1, or kEveryFinished for Enter.
    for (const size_t n : keys_.Feed(typed)) {
      if (n == SlotKeys::kEveryFinished) {
        bool any = false;
        for (size_t i = 0; i < slots_.size(); ++i) {
          if (slots_[i].state != SlotState::kFinished) continue;
          any = true;
          Start(i);
        }
        if (!any) view_.Note("station: Enter starts every finished slot; none is finished");
      } else if (n > slots_.size()) {
        view_.Note("station: no slot " + std::to_string(n) + "; the slots are 1 to " +
                   std::to_string(slots_.size()));
      } else if (slots_[n - 1].state == SlotState::kRunning) {
        view_.Note("station: slot " + Label(n - 1) + " is still upgrading its unit");
      } else {
        Start(n - 1);
      }
    }
  }

  // Slots whose upgrade has ended, and units that announced themselves.
  void Watch() {
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& s = slots_[i];
      if (s.state == SlotState::kRunning && !runner_.Busy(s.port)) {
        s.state = SlotState::kFinished;
        view_.Note("station: slot " + Label(i) + " finished; its next unit starts when it "
                   "announces itself, or on key " + std::to_string(i + 1) +
                   " (Enter: every finished slot)");
        // The result is not checked here; OpenIdleLines tries again at the next poll.
        s.listener->Open();  // its next unit may announce itself at once
      }
      // This also starts a slot marked finished in this same pass, when its next unit has already
      // announced itself.
      if (s.state != SlotState::kRunning && s.listener->Heard()) Start(i);
    }
  }

  void CloseLines() {
    for (Slot& s : slots_) s.listener->Close();
  }

 private:
  // The slot's --slot-label where it has one: a by-id path is long.
  std::string ShownName(size_t i) const {
    const std::string label = labels_.Of(slots_[i].port);
    return label.empty() ? slots_[i].port : label;
  }
  std::string Label(size_t i) const { return std::to_string(i + 1) + " (" + ShownName(i) + ")"; }

  void Start(size_t i) {
    Slot& s = slots_[i];
    // The upgrade opens the port itself, exclusively.
    s.listener->Close();
    runner_.Forget(s.port);
    runner_.Start(s.port, IdentifyPort(s.port, list_));
    s.state = SlotState::kRunning;
  }

  DeviceRunner& runner_;
  BatchView& view_;
  const SerialDeviceFactory& lines_;
  const SlotLabels& labels_;
  std::vector<Slot> slots_;
  // No slots until Add sets the count.
  SlotKeys keys_{0};
  std::vector<SerialPortInfo> list_;
};

}  // namespace

int RunFixedStation(const BatchOptions& options, const FixedSlots& given, PortSource& ports,
                    KeySource& keys, const SerialDeviceFactory& lines, BatchView& view,
                    InterruptWatcher& interrupt, StationTiming timing) {
  Shift shift;
  // When the shift cannot open, OpenShift has set the status returned.
  if (int status = kExitDone; !OpenShift(options, view, interrupt, shift, status)) return status;
  DeviceRunner& runner = *shift.runner;
  FixedStation station(runner, view, lines, options.labels);
  for (const auto& port : given.ports) station.Add(port);
  auto poll = [&] {
    auto list = ports.List();
    if (!given.pattern.empty()) {
      const size_t before = station.Count();
      for (const auto& port : MatchingPorts(list, given.pattern)) station.Add(port);
      // Slots added later are noted here; the first ones are named by the note below.
      if (before > 0 && station.Count() > before)
        view.Note("station: slots now " + station.Names());
    }
    // The list moves in only after the pattern has been matched against it, and Start uses it to
    // identify a port.
    station.SetPortList(std::move(list));
  };
  poll();
  view.Note("station: fixed slots " + (station.Count() ? station.Names() : "none yet") +
            "; a unit starts when it announces itself, or on its slot's number" +
            " (Enter: every finished slot); Ctrl-C ends");
  station.OpenIdleLines();

  auto nextPoll = std::chrono::steady_clock::now() + timing.poll;
  while (!StopReason(interrupt, view.OutputClosed())) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextPoll) {
      poll();
      station.OpenIdleLines();
      nextPoll = now + timing.poll;
    }
    station.TakeKeys(keys.Take());
    station.Watch();
    // Waits until the next tick or the next poll, whichever is earlier, so keys and listeners are
    // seen within 50 ms.
    runner.Pump(std::min(now + kTick, nextPoll));
  }
  // The listening lines are released before the shift ends.
  station.CloseLines();
  return EndShift(options, runner, view, interrupt, timing);
}

}  // namespace t42rm::cli
