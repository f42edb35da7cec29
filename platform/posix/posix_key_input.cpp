#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/key_input.h"

namespace t42rm {
namespace {

class StdinKeys final : public KeySource {
 public:
  StdinKeys() {
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios keys = saved_;
      // Each key as it comes, not echoed; ISIG stays so that Ctrl-C is the
      // station's interrupt and not a key.
      keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      keys.c_cc[VMIN] = 0;
      keys.c_cc[VTIME] = 0;
      restore_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
    }
  }
  ~StdinKeys() override {
    if (restore_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  StdinKeys(const StdinKeys&) = delete;
  StdinKeys& operator=(const StdinKeys&) = delete;

  std::string Take() override {
    std::string keys;
    while (!ended_) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&p, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buf[64];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // The end of a pipe, or a terminal that is gone: no more keys.
      if (n <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) ended_ = n <= 0;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) keys.push_back(buf[i] == '\r' ? '\n' : buf[i]);
    }
    return keys;
  }

 private:
  termios saved_{};
  bool restore_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<KeySource> OpenConsoleKeys() { return std::make_unique<StdinKeys>(); }

}  // namespace t42rm
