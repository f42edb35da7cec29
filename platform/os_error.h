// An OS failure captured where it happened: what was attempted, the system's
// error number and its text. On POSIX the number is an errno; on Windows a
// GetLastError code with the FormatMessage text (the domain says which).
#pragma once

#include <string>

namespace t42rm {

enum class OsErrorDomain { kErrno, kWindows };

struct OsError {
  std::string op;       // what was attempted, e.g. "open /dev/ttyUSB0"
  int code = 0;         // errno or GetLastError (0: not an OS error)
  std::string message;  // the system's text for code, or a description
  OsErrorDomain domain = OsErrorDomain::kErrno;

  bool ok() const { return op.empty() && code == 0 && message.empty(); }
  std::string Describe() const {
    if (ok()) return {};
    std::string s = op;
    if (!message.empty()) s += (s.empty() ? "" : ": ") + message;
    return s;
  }
  // "errno 13" or "Windows error 5"; empty without a number.
  std::string CodeText() const {
    if (code == 0) return {};
    return (domain == OsErrorDomain::kWindows ? "Windows error " : "errno ") +
           std::to_string(code);
  }
};

}  // namespace t42rm
