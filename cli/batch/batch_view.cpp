/*
 * Shows a batch's per-device progress and outcome in one of four forms: JSON event lines, quiet
 * notes, a screen redrawn in place on a terminal, or one line per event for logs and pipes. The
 * human views share the summary table on stdout and the tally with the failed and unfinished
 * ports; if stdout turns out closed at flush, the outcome is written again on stderr. Text that
 * quotes port names or device messages goes through VisibleText before it is printed. Per-port
 * state (the quarter shown, whether an end event was seen) is keyed by port and cleared when a
 * device starts or ends.
 */
#include "cli/batch/batch_view.h"

#include <cstdio>
#include <map>

#include "cli/flash/exit_status.h"
#include "common/visible_text.h"

namespace t42rm::cli {
namespace {

std::string EndLine(const DeviceState& d) {
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", d.seconds);
  // The time has one decimal, so 12.44 seconds reads "12.4 s". A finished unit reports its image
  // CRC; any other end gives the result word and the device's own message.
  if (d.phase == DevicePhase::kDone)
    return d.Name() + ": done in " + time + "; image CRC-32 " + d.imageCrc;
  return d.Name() + ": " + ResultWord(d) + " after " + time + ": " + d.message;
}

// A unit's failure needs the operator: the bell, where someone hears it.
void RingIfFailed(const Console& c, const DeviceState& d) {
  // No bell when stderr is not a terminal, for a unit not in the failed phase, or for exit
  // statuses from kExitInterruptBase up.
  if (!c.errIsTerminal || d.phase != DevicePhase::kFailed || d.exitStatus >= kExitInterruptBase)
    return;
  std::fputc('\a', c.err);
  std::fflush(c.err);
}

std::vector<std::string> Unfinished(const std::vector<DeviceState>& devices) {
  std::vector<std::string> ports;
  for (const auto& d : devices)
    if (d.Outcome() == DeviceOutcome::kRunning || d.Outcome() == DeviceOutcome::kUnfinished)
      ports.push_back(d.port);
  return ports;
}

std::vector<std::string> Failed(const std::vector<DeviceState>& devices) {
  std::vector<std::string> ports;
  for (const auto& d : devices)
    if (d.Outcome() == DeviceOutcome::kFailed) ports.push_back(d.port);
  return ports;
}

std::string TallyLine(const std::vector<DeviceState>& devices, const Tally& tally, int exitStatus) {
  std::string line = (tally.station ? "station ended: " : "batch ended: ") +
                     std::to_string(tally.done) + " done, " + std::to_string(tally.failed) +
                     " failed";
  const auto unfinished = Unfinished(devices);
  // The unfinished count appears only when it is non-zero, e.g. "batch ended: 7 done, 1 failed in
  // <clock>; exit status 1".
  if (!unfinished.empty()) line += ", " + std::to_string(unfinished.size()) + " unfinished";
  line += " in " + FormatClock(tally.seconds) + "; exit status " + std::to_string(exitStatus);
  return line;
}

std::string JoinPorts(const std::vector<std::string>& ports) {
  std::string s;
  // Ports are separated by single spaces, with none before the first.
  for (const auto& p : ports) s += (s.empty() ? "" : " ") + p;
  return s;
}

// The tally and the ports that need attention, one line each.
void WriteOutcome(std::FILE* to, const std::vector<DeviceState>& devices, const Tally& tally,
                  int exitStatus) {
  std::fprintf(to, "%s\n", TallyLine(devices, tally, exitStatus).c_str());
  const auto failed = Failed(devices);
  const auto unfinished = Unfinished(devices);
  if (!failed.empty()) std::fprintf(to, "failed: %s\n", VisibleText(JoinPorts(failed)).c_str());
  if (!unfinished.empty())
    std::fprintf(to, "unfinished: %s\n", VisibleText(JoinPorts(unfinished)).c_str());
}

// Human views: the summary table on stdout, progress on stderr.
class HumanBatchView : public BatchView {
 public:
  explicit HumanBatchView(const Console& console) : c_(console) {}

  // The flag sits behind the console's pointer, so every copy of the console sees the same closed
  // state.
  bool OutputClosed() const override { return c_.outputClosed->load(); }
  void Summary(const std::vector<DeviceState>& devices, const Tally& tally,
               int exitStatus) override {
    // Runs first so the screen view forgets its drawn lines and the table prints below the last
    // screen instead of over it.
    Finish();
    if (!devices.empty())
      for (const auto& line : RenderSummary(devices, c_.outColour))
        std::fprintf(c_.out, "%s\n", line.c_str());
    WriteOutcome(c_.out, devices, tally, exitStatus);
    // Checked after the whole outcome has been written, so a closed stdout loses only what went
    // there.
    if (OutputClosedAtFlush(c_)) {
      // The devices' work is done; only the table is lost. The outcome goes
      // where the user still looks.
      std::fprintf(c_.err, "t42rm-upgrade: standard output closed: the summary was not written\n");
      WriteOutcome(c_.err, devices, tally, exitStatus);
      std::fflush(c_.err);
    }
  }
  void Rerun(const std::string& command) override {
    std::fprintf(c_.out, "to run the ports not upgraded again:\n  %s\n", VisibleText(command).c_str());
    std::fflush(c_.out);
  }

 protected:
  virtual void Finish() {}
  Console c_;
};

class QuietBatchView final : public HumanBatchView {
 public:
  using HumanBatchView::HumanBatchView;
  void Note(const std::string& text) override {
    // Notes go to stderr, through VisibleText like every other quoted text.
    std::fprintf(c_.err, "%s\n", VisibleText(text).c_str());
  }
};

// A line per event of note; for logs and pipes.
class LinesBatchView final : public HumanBatchView {
 public:
  using HumanBatchView::HumanBatchView;

  void Started(const DeviceState& d) override { Say(d.Name() + ": started"); }
  void Output(const DeviceState& d, const std::string& /*line*/,
              const events::FlashEvent* e) override {
    if (!e) return;
    if (const auto* warning = std::get_if<events::Warning>(e)) {
      Say(d.Name() + ": " + warning->message);
    } else if (std::holds_alternative<events::Block>(*e) && d.phase == DevicePhase::kStreaming) {
      // Every 25 %; a device that restarts from the top begins again.
      const int quarter = d.Percent() / 25;
      // The first block of a port creates its entry at 0, so nothing prints until the device
      // reaches 25 %.
      int& shown = quarters_[d.port];
      if (quarter < shown) shown = 0;
      if (quarter > shown && quarter < 4) {
        shown = quarter;
        Say(d.Name() + ": " + std::to_string(quarter * 25) + " % (block " + std::to_string(d.done) +
            " of " + std::to_string(d.expected) + ")");
      }
    }
  }
  void Ended(const DeviceState& d) override {
    // Cleared so that a later try on the same port counts its quarters from zero.
    quarters_.erase(d.port);
    Say(EndLine(d));
    RingIfFailed(c_, d);
  }
  void Note(const std::string& text) override { Say(text); }

 private:
  // Lines quote port names and the devices' messages: shown, never obeyed.
  void Say(const std::string& text) {
    std::fprintf(c_.err, "%s\n", VisibleText(text).c_str());
    std::fflush(c_.err);
  }
  std::map<std::string, int> quarters_;
};

// The screen redrawn in place on stderr, a terminal.
class ScreenBatchView final : public HumanBatchView {
 public:
  ScreenBatchView(const Console& console, TerminalSize size)
      : HumanBatchView(console), size_(std::move(size)) {}

  bool WantsTicks() const override { return true; }
  void Ended(const DeviceState& d) override { RingIfFailed(c_, d); }
  void Note(const std::string& text) override {
    // The drawn screen is cleared first, so the note sits where the screen was and the next Show
    // draws below it rather than over it.
    Erase();
    std::fprintf(c_.err, "%s\n", VisibleText(text).c_str());
    std::fflush(c_.err);
  }
  void Show(const std::vector<DeviceState>& devices, const Tally& tally) override {
    // A missing or non-positive column count falls back to kDefaultColumns.
    const int cols = size_.columns ? size_.columns() : 0;
    // One row stays free for the cursor below the screen.
    const int rows = size_.rows ? size_.rows() : 0;
    const auto lines =
        RenderScreen(devices, tally, cols > 0 ? cols : kDefaultColumns, rows > 1 ? rows - 1 : 0,
                     c_.errColour);
    // The cursor first goes back up over the last screen; each line then starts at column 0, and
    // ESC[K clears what remains of the old line. E.g. 5 lines drawn before and 3 now: ESC[5A,
    // three lines, then ESC[J clears the two left below.
    std::string text = Up();
    for (const auto& l : lines) text += "\r" + l + "\x1b[K\n";
    text += "\x1b[J";  // lines left over from a longer screen
    std::fwrite(text.data(), 1, text.size(), c_.err);
    std::fflush(c_.err);
    // Remembered so the next Show or Erase knows how far to move up.
    drawn_ = lines.size();
  }

 private:
  void Finish() override { drawn_ = 0; }  // the last screen stays above the summary
  std::string Up() const {
    return drawn_ == 0 ? std::string() : "\x1b[" + std::to_string(drawn_) + "A";
  }
  void Erase() {
    // Moves up over the screen, back to column 0, and clears everything below; with nothing drawn,
    // it clears only from the cursor on.
    const std::string text = Up() + "\r\x1b[J";
    std::fwrite(text.data(), 1, text.size(), c_.err);
    drawn_ = 0;
  }
  TerminalSize size_;
  size_t drawn_ = 0;
};

// The children's event lines, each tagged with its port, then one summary.
class JsonBatchView final : public BatchView {
 public:
  explicit JsonBatchView(const Console& console) : c_(console) {}

  void Started(const DeviceState& d) override { sawEnd_.erase(d.port); }  // a new try
  void Output(const DeviceState& d, const std::string& /*line*/,
              const events::FlashEvent* e) override {
    if (!e) return;
    // Either end event counts as the child's own last event.
    if (std::holds_alternative<events::Finished>(*e) || std::holds_alternative<events::Failed>(*e))
      sawEnd_[d.port] = true;
    // Each event is wrapped as an AnyEvent and tagged with the port it came from.
    Emit(events::Line(std::visit([](const auto& v) { return events::AnyEvent(v); }, *e), d.port));
  }
  void Recorded(const events::Device& record) override { Emit(events::Line(record)); }
  void Ended(const DeviceState& d) override {
    // A child that ended without its own last event (a crash) still gets one.
    if (d.exitStatus != kExitDone && !sawEnd_[d.port])
      Emit(events::Line(events::Failed{d.exitStatus, d.message}, d.port));
    // Cleared so that a retry on the same port starts without a seen end.
    sawEnd_.erase(d.port);
  }
  void Note(const std::string& text) override { Emit(events::Line(events::Note{text})); }
  bool OutputClosed() const override { return c_.outputClosed->load(); }
  void Summary(const std::vector<DeviceState>& devices, const Tally& tally,
               int exitStatus) override {
    // With stdout closed, the outcome is given on stderr as human text instead of the JSON
    // summary.
    if (OutputClosed()) {
      WriteOutcome(c_.err, devices, tally, exitStatus);
      std::fflush(c_.err);
      return;
    }
    Emit(events::Line(events::Summary{tally.station, tally.done, tally.failed, exitStatus,
                                      tally.seconds, Failed(devices), Unfinished(devices)}));
  }

 private:
  void Emit(const std::string& line) {
    // Once stdout is closed, every further line is dropped.
    if (OutputClosed()) return;
    std::fprintf(c_.out, "%s\n", line.c_str());
    // The warning goes to stderr when this flush is the one that finds stdout closed.
    if (OutputClosedAtFlush(c_)) {
      std::fprintf(c_.err,
                   "t42rm-upgrade: standard output closed (the reader of the pipe ended): "
                   "stopping every device at the next frame boundary\n");
      std::fflush(c_.err);
    }
  }
  Console c_;
  std::map<std::string, bool> sawEnd_;
};

}  // namespace

std::unique_ptr<BatchView> MakeBatchView(ViewKind kind, const Console& console,
                                         TerminalSize size) {
  switch (kind) {
    case ViewKind::kJson:
      return std::make_unique<JsonBatchView>(console);
    case ViewKind::kQuiet:
      return std::make_unique<QuietBatchView>(console);
    case ViewKind::kAuto:
      // Automatic choice: the kind of stderr decides.
      break;
  }
  // A dumb terminal cannot move the cursor back over the screen.
  if (console.errIsTerminal && !console.dumbTerminal)
    return std::make_unique<ScreenBatchView>(console, std::move(size));
  return std::make_unique<LinesBatchView>(console);
}

}  // namespace t42rm::cli
