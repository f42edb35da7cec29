#include <windows.h>

#include "cli/key_input.h"

namespace t42rm::cli {
namespace {

class StdinKeys final : public KeySource {
 public:
  StdinKeys() : in_(::GetStdHandle(STD_INPUT_HANDLE)) {
    if (in_ != INVALID_HANDLE_VALUE && in_ && ::GetConsoleMode(in_, &saved_)) {
      console_ = true;
      // Each key as it comes, not echoed; processed input stays so that
      // Ctrl-C is the station's interrupt and not a key.
      const DWORD keys = (saved_ | ENABLE_PROCESSED_INPUT) & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
      restore_ = ::SetConsoleMode(in_, keys) != 0;
    }
  }
  ~StdinKeys() override {
    if (restore_) ::SetConsoleMode(in_, saved_);
  }
  StdinKeys(const StdinKeys&) = delete;
  StdinKeys& operator=(const StdinKeys&) = delete;

  std::string Take() override {
    std::string keys;
    if (ended_ || in_ == INVALID_HANDLE_VALUE || !in_) return keys;
    if (console_) {
      DWORD waiting = 0;
      while (::GetNumberOfConsoleInputEvents(in_, &waiting) && waiting > 0) {
        INPUT_RECORD records[32];
        DWORD got = 0;
        if (!::ReadConsoleInputA(in_, records, 32, &got) || got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
          const INPUT_RECORD& r = records[i];
          if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
          const char c = r.Event.KeyEvent.uChar.AsciiChar;
          if (c != 0) keys.push_back(c == '\r' ? '\n' : c);
        }
      }
      return keys;
    }
    // A pipe or a file: what is there now.
    for (;;) {
      DWORD avail = 0;
      if (!::PeekNamedPipe(in_, nullptr, 0, nullptr, &avail, nullptr)) {
        // A file (no pipe): read it to its end; a broken pipe: no more keys.
        if (::GetFileType(in_) != FILE_TYPE_DISK) {
          ended_ = true;
          break;
        }
        avail = 64;
      }
      if (avail == 0) break;
      char buf[64];
      DWORD n = 0;
      if (!::ReadFile(in_, buf, avail < sizeof buf ? avail : sizeof buf, &n, nullptr) || n == 0) {
        ended_ = true;
        break;
      }
      for (DWORD i = 0; i < n; ++i) keys.push_back(buf[i] == '\r' ? '\n' : buf[i]);
    }
    return keys;
  }

 private:
  HANDLE in_;
  DWORD saved_ = 0;
  bool console_ = false;
  bool restore_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<KeySource> OpenConsoleKeys() { return std::make_unique<StdinKeys>(); }

}  // namespace t42rm::cli
