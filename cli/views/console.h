// Where the command line writes: out and err, what the terminal behind err can
// do, and whether a reader of out went away.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

namespace t42rm::cli {

struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool errIsTerminal = false;
  bool dumbTerminal = false;  // TERM=dumb: no cursor control, plain lines
  // Colour for what goes to err / out (ColourWanted): failed red, done green.
  bool errColour = false;
  bool outColour = false;
  // Columns of the terminal on err now (it may be resized); 0 if unknown.
  std::function<int()> columns;
  // Set by a view whose write to out failed (a closed pipe); shared by copies.
  std::shared_ptr<std::atomic<bool>> outputClosed = std::make_shared<std::atomic<bool>>(false);
};

// The console of this process: stdout, stderr and the terminal behind stderr.
Console ProcessConsole();
// Flushes console.out. A write to it that failed (a closed pipe: SIGPIPE is
// ignored, so EPIPE) sets console.outputClosed; true when it did now.
bool OutputClosedAtFlush(const Console& console);
// Columns used when the terminal does not say.
inline constexpr int kDefaultColumns = 80;

}  // namespace t42rm::cli
