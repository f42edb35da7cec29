#include "platform/device_errors.h"

#include <utility>

namespace t42rm {

void DeviceErrors::BeginOpen(std::string path) {
  {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
    error_ = {};
  }
  openFailure_ = OpenFailure::kNone;
}

std::string DeviceErrors::Path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

bool DeviceErrors::Fail(OsError error) {
  std::lock_guard lock(mutex_);
  if (!path_.empty()) error.op += " " + path_;
  error_ = std::move(error);
  return false;
}

bool DeviceErrors::FailOpen(OsError error, OpenFailure failure) {
  openFailure_ = failure;
  return Fail(std::move(error));
}

const OsError& DeviceErrors::Last() const {
  // A per-thread copy: the reader thread may record an error while the user
  // thread looks at the previous one.
  thread_local OsError view;
  std::lock_guard lock(mutex_);
  view = error_;
  return view;
}

}  // namespace t42rm
