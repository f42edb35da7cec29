// The operator's keys at a fixed-slot station, one at a time and without
// Enter. One implementation per OS, chosen in CMake; tests give their own.
#pragma once

#include <memory>
#include <string>

namespace t42rm {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // The keys typed since the last call, without waiting ("" when none). Enter
  // comes as '\n'. The thread that runs the station only.
  virtual std::string Take() = 0;
};

// The program's standard input. A terminal is put into a mode where each key
// is read as it is pressed, unechoed, with Ctrl-C still a signal (the
// station's interrupt watcher ends the shift); the object's destruction puts
// the terminal back as it was, which every way out of the station passes
// through. A pipe or a file is read as it is; once it ends, no more keys.
std::unique_ptr<KeySource> OpenConsoleKeys();

}  // namespace t42rm
