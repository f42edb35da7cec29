#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/key_input.h"

namespace t42rm {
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
    } else if (in_ != INVALID_HANDLE_VALUE && in_) {
      // Anonymous pipes cannot be waited on or peeked at everywhere (not
      // under Wine): a thread of its own reads them, and is left behind,
      // blocked, when the station ends.
      piped_ = std::make_shared<Piped>();
      std::thread([in = in_, piped = piped_] {
        char buf[64];
        DWORD n = 0;
        while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
          std::lock_guard lock(piped->mutex);
          for (DWORD i = 0; i < n; ++i) piped->keys.push_back(buf[i] == '\r' ? '\n' : buf[i]);
        }
      }).detach();
    }
  }
  ~StdinKeys() override {
    if (restore_) ::SetConsoleMode(in_, saved_);
  }
  StdinKeys(const StdinKeys&) = delete;
  StdinKeys& operator=(const StdinKeys&) = delete;

  std::string Take() override {
    std::string keys;
    if (!console_ && !piped_) return keys;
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
    // A pipe or a file: what the reader has taken in so far.
    std::lock_guard lock(piped_->mutex);
    keys.swap(piped_->keys);
    return keys;
  }

 private:
  struct Piped {
    std::mutex mutex;
    std::string keys;
  };
  HANDLE in_;
  std::shared_ptr<Piped> piped_;
  DWORD saved_ = 0;
  bool console_ = false;
  bool restore_ = false;
};

}  // namespace

std::unique_ptr<KeySource> OpenConsoleKeys() { return std::make_unique<StdinKeys>(); }

}  // namespace t42rm
