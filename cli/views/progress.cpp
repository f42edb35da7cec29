#include "cli/views/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "cli/views/colour.h"
#include "cli/views/events.h"
#include "platform/console.h"
#include "cli/views/percent.h"
#include "common/visible_text.h"
#include "protocol/cSerialClient1.h"
#include "serial/receive_pump.h"

namespace t42rm::cli {

// --- Meter ---

ProgressMeter::ProgressMeter(std::vector<bool> blankPlan, Clock::TimePoint start)
    : plan_(std::move(blankPlan)),
      start_(start),
      last_(start),
      expected_(static_cast<uint32_t>(plan_.size())) {}

double ProgressMeter::DataBlockEstimate() {
  using C = cSerialClient1;
  const int ms = C::kSendPauseMs + C::kBlockHeaderPauseMs + kBlockWrites * C::kSendPauseMs +
                 (kBlockWrites - 1) * C::kBlockWritePauseMs + ReceivePump::kSettleMs;
  return ms / 1000.0;
}

double ProgressMeter::BlankBlockEstimate() {
  return (cSerialClient1::kSendPauseMs + ReceivePump::kSettleMs) / 1000.0;
}

void ProgressMeter::OnBlock(Clock::TimePoint at, uint32_t index, bool blank, bool repeat) {
  const double took = std::chrono::duration<double>(at - last_).count();
  last_ = at;
  ++sent_;
  if (repeat) ++repeats_;
  if (blank) {
    ++blanks_;
    blankSeconds_ += took;
    ++blankTimed_;
  } else {
    bytes_ += kBlockSize;
    dataSeconds_ += took;
    ++dataTimed_;
  }
  done_ = std::max(done_, index + 1);
}

int ProgressMeter::Percent() const { return PercentDone(done_, expected_); }

double ProgressMeter::Elapsed(Clock::TimePoint now) const {
  return std::chrono::duration<double>(now - start_).count();
}

double ProgressMeter::BytesPerSecond() const {
  return dataSeconds_ > 0 ? static_cast<double>(bytes_) / dataSeconds_ : 0;
}

double ProgressMeter::SecondsLeft() const {
  const double data = dataTimed_ ? dataSeconds_ / dataTimed_ : DataBlockEstimate();
  const double blank = blankTimed_ ? blankSeconds_ / blankTimed_ : BlankBlockEstimate();
  double left = 0;
  for (uint32_t i = done_; i < expected_; ++i) left += i < plan_.size() && plan_[i] ? blank : data;
  return left;
}

// --- Text ---

std::string FormatBytes(uint64_t bytes) {
  char text[32];
  if (bytes < 1024)
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return text;
}

std::string FormatClock(double seconds) {
  const long s = std::lround(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

namespace {

std::string Rate(const ProgressMeter& meter) {
  return FormatBytes(static_cast<uint64_t>(meter.BytesPerSecond())) + "/s";
}

std::string BarOf(const ProgressMeter& meter, int width) {
  const uint32_t total = std::max<uint32_t>(meter.Expected(), 1);
  const int filled = static_cast<int>(uint64_t{std::min(meter.Done(), total)} * width / total);
  // Appended piecewise: GCC 12 at -O3 mistakes `"[" + std::string(...)` for an
  // overlapping copy (-Wrestrict).
  std::string bar;
  bar.reserve(static_cast<size_t>(width) + 2);
  bar += '[';
  bar.append(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '-');
  bar += ']';
  return bar;
}

}  // namespace

std::string RenderBar(const ProgressMeter& meter, int columns) {
  constexpr int kMinBar = 10;
  constexpr int kMaxBar = 50;
  const int usable = std::max(columns, 2) - 1;
  char pct[16];
  std::snprintf(pct, sizeof pct, "%3d%%", meter.Percent());
  const std::string count = std::to_string(meter.Done()) + "/" + std::to_string(meter.Expected());
  const std::string left = FormatClock(meter.SecondsLeft()) + " left";
  // From the richest to the barest; the first that fits with a bar of at
  // least kMinBar wins, else the barest without a bar.
  const std::string layouts[] = {
      std::string(" ") + pct + "  " + count + " blocks  " + FormatBytes(meter.BytesSent()) + "  " +
          Rate(meter) + "  " + left,
      std::string(" ") + pct + "  " + count + "  " + Rate(meter) + "  " + left,
      std::string(" ") + pct + "  " + count + "  " + left,
      std::string(" ") + pct + " " + count,
  };
  for (const std::string& text : layouts) {
    const int room = usable - static_cast<int>(text.size()) - 2;
    if (room >= kMinBar) return BarOf(meter, std::min(room, kMaxBar)) + text;
  }
  for (const std::string& text : layouts) {
    const std::string bare = text.substr(text.find_first_not_of(' '));
    if (static_cast<int>(bare.size()) <= usable) return bare;
  }
  const std::string& barest = layouts[std::size(layouts) - 1];
  return barest.substr(barest.find_first_not_of(' '), static_cast<size_t>(usable));
}

std::string RenderProgressLine(const ProgressMeter& meter) {
  char text[200];
  std::snprintf(text, sizeof text, "progress %3d%%: block %u of %u, %s sent, %s, about %s left",
                meter.Percent(), meter.Done(), meter.Expected(),
                FormatBytes(meter.BytesSent()).c_str(), Rate(meter).c_str(),
                FormatClock(meter.SecondsLeft()).c_str());
  return text;
}

std::string DescribePadding(uint32_t fileBlocks, uint32_t paddingBlocks) {
  if (paddingBlocks == 0) return {};
  char text[120];
  std::snprintf(text, sizeof text, "%u block%s zero padding after the image's end, %u %s the image",
                paddingBlocks, paddingBlocks == 1 ? " is" : "s are", fileBlocks,
                fileBlocks == 1 ? "carries" : "carry");
  return text;
}

namespace {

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
      const int tenth = meter.Percent() / 10;
      if (tenth > lastTenth_) {
        lastTenth_ = tenth;
        std::fprintf(c_.err, "%s\n", RenderProgressLine(meter).c_str());
      }
    }
  }

  bool WantsTicks() const override { return style_ == Style::kBar; }
  void Tick(const ProgressMeter& meter) override {
    if (style_ == Style::kBar && drawn_) Draw(meter);
  }

  void Note(const std::string& text) override {
    if (style_ == Style::kQuiet) return;
    EndBarLine();
    std::fprintf(c_.err, "t42rm-upgrade: %s\n", VisibleText(text).c_str());
  }

  void End(const Outcome& o, const ProgressMeter* meter) override {
    if (meter && style_ == Style::kBar && drawn_) Draw(*meter);
    EndBarLine();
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
    const int known = c_.columns ? c_.columns() : 0;
    const int columns = known > 0 ? known : kDefaultColumns;
    // A terminal narrowed under a drawn bar reflows it over several rows:
    // clear those first, or their leftovers stay on the screen.
    std::string clear = "\r\x1b[K";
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
    Emit(events::Failed{o.exitStatus, o.message});
    std::fprintf(c_.err, "t42rm-upgrade: %s\n", VisibleText(o.message).c_str());
  }

 private:
  void Emit(const events::AnyEvent& event) {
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
  const bool bar = console.errIsTerminal && !console.dumbTerminal;
  return std::make_unique<HumanView>(console,
                                     bar ? HumanView::Style::kBar : HumanView::Style::kLines);
}

bool OutputClosedAtFlush(const Console& console) {
  if (std::fflush(console.out) == 0 && std::ferror(console.out) == 0) return false;
  console.outputClosed->store(true);
  return true;
}

Console ProcessConsole() {
  Console c;
  c.errIsTerminal = CanRedrawLine(c.err);
  const char* term = std::getenv("TERM");
  c.dumbTerminal = term && std::string_view(term) == "dumb";
  const char* noColor = std::getenv("NO_COLOR");
  c.errColour = ColourWanted(c.errIsTerminal, noColor, term);
  c.outColour = ColourWanted(IsTerminal(c.out), noColor, term);
  c.columns = [err = c.err] { return TerminalSizeOf(err).columns; };
  return c;
}

}  // namespace t42rm::cli
