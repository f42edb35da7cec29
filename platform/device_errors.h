// The error record of a serial device, the same on every OS: the latest
// failure of any thread, named with the device's path, and why the last Open
// failed. The OS implementations only say what the error was.
#pragma once

#include <mutex>
#include <string>

#include "platform/os_error.h"
#include "platform/serial_device.h"

namespace t42rm {

class DeviceErrors {
 public:
  DeviceErrors() = default;
  explicit DeviceErrors(std::string path) : path_(std::move(path)) {}

  // An Open begins: errors name path from now on; no error, no open failure.
  void BeginOpen(std::string path);
  std::string Path() const;

  // Records error with the path after its op. Returns false, for the failing
  // call to return.
  bool Fail(OsError error);
  // The same for a failed Open, recording why it failed.
  bool FailOpen(OsError error, OpenFailure failure);

  // The latest error of any thread, as a copy that stays valid until the
  // calling thread next calls Last() on any device.
  const OsError& Last() const;
  // Set and read on the user thread only (Open and its caller).
  OpenFailure LastOpenFailure() const { return openFailure_; }

 private:
  mutable std::mutex mutex_;  // guards path_ and error_
  std::string path_;
  OsError error_;
  OpenFailure openFailure_ = OpenFailure::kNone;
};

}  // namespace t42rm
