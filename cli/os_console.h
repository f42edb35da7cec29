// What the command line needs of the OS beyond the serial layer: whether an
// output is a terminal, the group that owns a device, and Ctrl-C. One
// implementation per OS, chosen in CMake.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

namespace t42rm::cli {

bool IsTerminal(std::FILE* stream);

// Columns of the terminal behind stream now (it may have been resized since
// the last call); 0 if it is not a terminal or does not say.
int TerminalColumns(std::FILE* stream);

// The local time now, "2025-03-01 14:02:07.123".
std::string LocalTimestamp();

// Who may read and write a device file: its owner and group by name (the
// number as text when the name is unknown) and whether each has both rights.
struct DeviceAccess {
  bool known = false;  // false: the file's status cannot be read
  std::string owner;
  std::string group;
  bool ownerReadWrite = false;
  bool groupReadWrite = false;
  bool othersReadWrite = false;
};
DeviceAccess AccessOf(const std::string& path);

// Catches Ctrl-C and termination requests for the life of the object, so that
// a transfer can end cleanly (port closed) instead of dying mid-frame. A
// closed output pipe does not kill the process either: writes to it fail,
// and the view that writes notices (Console::outputClosed). Must be
// constructed before any other thread starts; Caught() may be polled from any
// thread and returns the signal number (0: none yet).
class InterruptWatcher {
 public:
  InterruptWatcher();
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;
  int Caught() const { return caught_.load(); }

 private:
  struct Impl;
  std::atomic<int> caught_{0};
  std::unique_ptr<Impl> impl_;
};

}  // namespace t42rm::cli
