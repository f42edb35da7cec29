// What the programs need of the console and the OS beyond the serial layer:
// their arguments, whether an output is a terminal and its size, local time,
// who may use a device, and Ctrl-C. One implementation per OS, chosen in CMake.
#pragma once

#include <ctime>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace t42rm {

// The program's arguments (argv[0] first) as the program keeps text
// (platform/file_path.h): argv itself on POSIX; on Windows the wide command
// line in UTF-8, with the console's output set to UTF-8 to print such text.
std::vector<std::string> ProgramArguments(int argc, char** argv);

bool IsTerminal(std::FILE* stream);

// Whether the stream is a terminal that redraws a line (carriage return and
// the erase-line sequence), for the progress bar; plain lines otherwise. On
// Windows this turns on the console's virtual-terminal processing, and a
// console without it answers false.
bool CanRedrawLine(std::FILE* stream);

// The visible size of the terminal behind stream now (it may have been resized
// since the last call), asked before each redraw; 0 for both when stream is not
// a terminal or the system does not say.
struct ConsoleSize {
  int columns = 0;
  int rows = 0;
};
ConsoleSize TerminalSizeOf(std::FILE* stream);

// secs broken down in the local time zone (the thread-safe call of the OS).
bool ToLocalTime(std::time_t secs, std::tm& out);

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
// thread and returns the signal number (0: none yet). On Windows the console's
// control events count as signals: Ctrl-C and Ctrl-Break as SIGINT (2), closing
// the console window, logoff and shutdown as SIGTERM (15). onCaught, if given,
// runs on the watcher's own thread at the first one. A waiting thread that must
// not poll for a signal registers a wake-up, which the watcher calls (on its
// own thread) after each one.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::function<void(int)> onCaught = nullptr);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;
  int Caught() const { return caught_.load(); }
  // Any thread; an empty function removes the wake-up. Called at once if a
  // signal has already come.
  void SetWake(std::function<void()> wake) {
    std::lock_guard lock(wakeMutex_);
    wake_ = std::move(wake);
    if (wake_ && caught_.load() != 0) wake_();
  }

 private:
  struct Impl;
  // The OS layer's signal thread: records the first signal (and tells
  // onCaught), wakes the waiter at each.
  void Deliver(int sig) {
    int none = 0;
    if (caught_.compare_exchange_strong(none, sig) && onCaught_) onCaught_(sig);
    std::lock_guard lock(wakeMutex_);
    if (wake_) wake_();
  }
  std::atomic<int> caught_{0};
  std::function<void(int)> onCaught_;
  std::mutex wakeMutex_;
  std::function<void()> wake_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace t42rm
