// Child processes whose standard output and error the parent reads line by
// line, all waited on at once together with a deadline, so that a parent of
// many children sleeps until one of them says something or a timer is due.
//
// Threads: one thread owns a ChildProcesses and makes every call but Wake(),
// which any thread (a signal watcher) may make to end a Wait early.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace t42rm {

struct ChildOutput {
  enum class Kind { kOutLine, kErrLine, kExited };
  int id = -1;
  Kind kind = Kind::kOutLine;
  std::string text;   // a line without its line end
  int exitCode = -1;  // kExited: the exit status, -1 when a signal ended it
  int signal = 0;     // kExited: the signal that ended it, 0 if none
};

class ChildProcesses {
 public:
  ChildProcesses();
  ~ChildProcesses();  // children still running are killed and reaped
  ChildProcesses(const ChildProcesses&) = delete;
  ChildProcesses& operator=(const ChildProcesses&) = delete;

  // Starts the program argv[0] (a full path) with argv; its input is the null
  // device, its output and error come back through Wait. Returns the child's
  // id (0, 1, ...), or -1 with err set when it could not be started.
  int Start(const std::vector<std::string>& argv, OsError& err);

  // Blocks until a child writes a whole line or ends, Wake() is called, or the
  // deadline passes; returns what came, in order per child (may be empty).
  // A child's kExited comes after its last line.
  std::vector<ChildOutput> Wait(std::chrono::steady_clock::time_point deadline);

  // Any thread: the running or next Wait returns at once.
  void Wake();

  // Asks a running child to stop as Ctrl-C at its terminal would. Kill ends it
  // without asking. Both do nothing for a child that has ended.
  void Interrupt(int id);
  void Kill(int id);

  size_t Running() const;  // started and not yet reported as ended

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Moves the whole lines of a child's stream from `pending` to `out` (line ends,
// LF or CR LF, dropped). What is left stays for the next read, unless it has
// grown to a line's limit (a child that never ends its line cannot make the
// parent hold ever more) or the stream has ended: then it goes out as a line.
void TakeChildLines(int id, ChildOutput::Kind kind, std::string& pending, bool streamEnded,
                    std::vector<ChildOutput>& out);

// The full path of the running program, to start another copy of it; empty
// if the system cannot say.
std::string SelfExecutablePath();

}  // namespace t42rm
