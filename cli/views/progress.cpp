/*
 * Shows one transfer's progress either for a person or as JSON lines. For auto, MakeView picks a
 * redrawn bar when err is a terminal that takes cursor control, and one line per tenth of progress
 * otherwise; it can also pick JSON or quiet. HumanView keeps the SessionInfo given to Begin so
 * that End can word its summary. Both views hold a copy of the Console, whose shared outputClosed
 * flag the JSON view sets once out is gone.
 */
#include "cli/views/progress.h"

#include <cstdio>

#include "cli/views/events.h"
#include "common/visible_text.h"

namespace t42rm::cli {

namespace {

// Gives eight lowercase hex digits with leading zeros, e.g. 0x1a2b becomes '00001a2b'.
std::string Hex32(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

// --- Human views: bar, 10 % lines, quiet ---

class HumanView final : public ProgressView {
 public:
  enum class Style { kBar, kLines, kQuiet };
  HumanView(const Console& console, Style style) : c_(console), style_(style) {}

  // Even the quiet style keeps info, because End's success line on out uses it.
  void Begin(const SessionInfo& info) override {
    info_ = info;
    if (style_ == Style::kQuiet) return;
    const std::string padding = DescribePadding(info.fileBlocks, info.paddingBlocks);
    std::fprintf(c_.err, "flashing %s image %s (%lld bytes, %u blocks, %u with data%s%s) to %s\n",
                 ModeName(info.mode), VisibleText(info.image).c_str(),
                 static_cast<long long>(info.size), info.blocks, info.dataBlocks,
                 padding.empty() ? "" : "; ", padding.c_str(), VisibleText(info.port).c_str());
  }

  void Block(const BlockEvent& /*block*/, const ProgressMeter& meter) override {
    if (style_ == Style::kBar) {
      Draw(meter);
    } else if (style_ == Style::kLines) {
      // A line is printed only when the tenth rises. Below 10 % nothing is printed, and a jump
      // from 19 % to 42 % prints a single line showing 42 %.
      const int tenth = meter.Percent() / 10;
      if (tenth > lastTenth_) {
        lastTenth_ = tenth;
        std::fprintf(c_.err, "%s\n", RenderProgressLine(meter).c_str());
      }
    }
  }

  bool WantsTicks() const override { return style_ == Style::kBar; }
  void Tick(const ProgressMeter& meter) override {
    // Ticks redraw only a bar already on screen, so nothing appears before the first block or
    // after the bar line has ended.
    if (style_ == Style::kBar && drawn_) Draw(meter);
  }

  void Note(const std::string& text) override {
    if (style_ == Style::kQuiet) return;
    // A drawn bar's line is ended first, so the note starts on a line of its own and the next Draw
    // starts a fresh bar.
    EndBarLine();
    std::fprintf(c_.err, "t42rm-upgrade: %s\n", VisibleText(text).c_str());
  }

  void End(const Outcome& o, const ProgressMeter* meter) override {
    // The bar is redrawn with the final figures before its line ends, so they stay visible.
    if (meter && style_ == Style::kBar && drawn_) Draw(*meter);
    EndBarLine();
    // Failures go to err only; the success line goes to out.
    if (o.exitStatus != 0) {
      std::fprintf(c_.err, "t42rm-upgrade: %s\n", VisibleText(o.message).c_str());
      return;
    }
    const uint32_t sent = meter ? meter->Sent() : 0;
    const uint32_t blanks = meter ? meter->Blanks() : 0;
    std::fprintf(c_.out,
                 "done: %s image %s (%lld bytes) sent to %s: %u blocks (%u with data, %u blank, "
                 "%u repeated) in %.1f s; image CRC-32 %s\n",
                 ModeName(info_.mode), VisibleText(info_.image).c_str(),
                 static_cast<long long>(info_.size), VisibleText(info_.port).c_str(), sent,
                 sent - blanks, blanks, meter ? meter->Repeats() : 0,
                 o.seconds, Hex32(o.imageCrc).c_str());
    std::fflush(c_.out);
  }

 private:
  void Draw(const ProgressMeter& meter) {
    // Columns are asked for on every draw so that a resized window is followed. A missing callback
    // or 0 falls back to kDefaultColumns.
    const int known = c_.columns ? c_.columns() : 0;
    const int columns = known > 0 ? known : kDefaultColumns;
    // A terminal narrowed under a drawn bar reflows it over several rows:
    // clear those first, or their leftovers stay on the screen.
    std::string clear = "\r\x1b[K";
    // Example: a 100-character bar is drawn at 120 columns, then the window narrows to 40. The bar
    // now spans three rows, so (100 - 1) / 40 = 2 rows above are moved up to and cleared.
    if (drawn_ && columns < lastColumns_ && lastLength_ >= columns)
      for (int rows = (lastLength_ - 1) / columns; rows > 0; --rows) clear += "\x1b[A\x1b[K";
    const std::string bar = RenderBar(meter, columns);
    std::fprintf(c_.err, "%s%s", clear.c_str(), bar.c_str());
    std::fflush(c_.err);
    drawn_ = true;
    lastColumns_ = columns;
    lastLength_ = static_cast<int>(bar.size());
  }
  void EndBarLine() {
    if (!drawn_) return;
    std::fputc('\n', c_.err);
    drawn_ = false;
  }

  Console c_;
  Style style_;
  SessionInfo info_;
  bool drawn_ = false;
  int lastTenth_ = 0;
  int lastColumns_ = 0;
  int lastLength_ = 0;
};

// --- JSON lines on stdout; failures also as a human line on stderr ---

class JsonView final : public ProgressView {
 public:
  explicit JsonView(const Console& console) : c_(console) {}

  void Begin(const SessionInfo& info) override {
    Emit(events::Begin{info.port, info.image, ModeName(info.mode), info.size, info.blocks,
                       info.dataBlocks, info.fileBlocks, info.paddingBlocks});
  }
  void StartFrameSent(UpgradeMode mode, int32_t size) override {
    Emit(events::StartFrameSent{ModeName(mode), size});
  }
  void Staged(const StagedImage& s) override {
    Emit(events::Staged{ModeName(s.mode), s.size, s.firstOffset, s.blocksExpected, s.fileBlocks,
                        s.paddingBlocks, Hex32(s.imageCrc)});
  }
  void Block(const BlockEvent& b, const ProgressMeter& meter) override {
    events::Block e{b.index, b.offset, b.blank, b.repeat, std::nullopt, meter.Done(),
                    meter.Expected()};
    // crc starts empty and is set only for data blocks, so a blank block's line has no crc key.
    if (!b.blank) e.crc = Hex32(b.crc);
    Emit(e);
  }
  void Note(const std::string& text) override { Emit(events::Warning{text}); }
  void End(const Outcome& o, const ProgressMeter* meter) override {
    if (o.exitStatus == 0) {
      Emit(events::Finished{0, Hex32(o.imageCrc), meter ? meter->Sent() : 0,
                            meter ? meter->Repeats() : 0, o.seconds});
      return;
    }
    // A failure is written both as a failed event on out and as a human line on err, so a person
    // still sees it when out goes to a program.
    Emit(events::Failed{o.exitStatus, o.message});
    std::fprintf(c_.err, "t42rm-upgrade: %s\n", VisibleText(o.message).c_str());
  }

 private:
  void Emit(const events::AnyEvent& event) {
    // Once out is known to be closed, later events are dropped instead of failing again.
    if (c_.outputClosed->load()) return;
    std::fprintf(c_.out, "%s\n", events::Line(event).c_str());
    // A reader that went away (`| head -3`) fails the write; the session
    // sees the flag and stops the transfer cleanly.
    OutputClosedAtFlush(c_);
  }
  Console c_;
};

}  // namespace

std::unique_ptr<ProgressView> MakeView(ViewKind kind, const Console& console) {
  switch (kind) {
    case ViewKind::kJson:
      return std::make_unique<JsonView>(console);
    case ViewKind::kQuiet:
      return std::make_unique<HumanView>(console, HumanView::Style::kQuiet);
    case ViewKind::kAuto:
      break;
  }
  // For auto, the bar needs err to be a terminal whose TERM is not dumb; otherwise the view prints
  // 10 % lines.
  const bool bar = console.errIsTerminal && !console.dumbTerminal;
  return std::make_unique<HumanView>(console,
                                     bar ? HumanView::Style::kBar : HumanView::Style::kLines);
}

}  // namespace t42rm::cli
