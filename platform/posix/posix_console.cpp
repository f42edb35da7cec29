/*
 * The POSIX side of the console layer: terminal questions through isatty and ioctl, the reentrant
 * time and user and group lookups, and the signal watcher. InterruptWatcher blocks its signals in
 * the constructing thread, which threads created later inherit, and ignores SIGPIPE. Its own
 * thread then collects each signal with sigwaitinfo and hands it to Deliver. The destructor wakes
 * that thread with SIGUSR2, joins it, and restores the previous mask and SIGPIPE action.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace t42rm {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool CanRedrawLine(std::FILE* stream) { return IsTerminal(stream); }

ConsoleSize TerminalSizeOf(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return {};
  // TIOCGWINSZ fails on a stream that is not a terminal, giving 0 columns and 0 rows.
  return {size.ws_col, size.ws_row};
}

bool ToLocalTime(std::time_t secs, std::tm& out) { return localtime_r(&secs, &out) != nullptr; }

DeviceAccess AccessOf(const std::string& path) {
  DeviceAccess a;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return a;
  a.known = true;
  // One scratch buffer serves both lookups in turn; each name is copied into a string before the
  // next call reuses the buffer.
  std::vector<char> buf(16384);
  group g{};
  group* foundGroup = nullptr;
  a.group = ::getgrgid_r(st.st_gid, &g, buf.data(), buf.size(), &foundGroup) == 0 && foundGroup
                ? std::string(foundGroup->gr_name)
                : std::to_string(st.st_gid);
  passwd pw{};
  passwd* foundUser = nullptr;
  a.owner = ::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &foundUser) == 0 && foundUser
                ? std::string(foundUser->pw_name)
                : std::to_string(st.st_uid);
  // Both bits are needed, e.g. mode 0640 gives ownerReadWrite only, while 0660 also gives
  // groupReadWrite.
  const auto both = [&](mode_t r, mode_t w) { return (st.st_mode & r) && (st.st_mode & w); };
  a.ownerReadWrite = both(S_IRUSR, S_IWUSR);
  a.groupReadWrite = both(S_IRGRP, S_IWGRP);
  a.othersReadWrite = both(S_IROTH, S_IWOTH);
  return a;
}

// The signals are blocked in every thread and taken by a thread of its own,
// which sleeps in sigwaitinfo until one comes, records it and wakes the waiting
// loop: no handler runs. SIGUSR2 only wakes that thread when it is to stop.
struct InterruptWatcher::Impl {
  sigset_t set{};
  sigset_t previous{};
  struct sigaction previousPipe {};
  std::atomic<bool> stop{false};
  std::thread thread;
};

InterruptWatcher::InterruptWatcher(std::function<void(int)> onCaught)
    : onCaught_(std::move(onCaught)), impl_(std::make_unique<Impl>()) {
  sigemptyset(&impl_->set);
  sigaddset(&impl_->set, SIGINT);
  sigaddset(&impl_->set, SIGTERM);
  sigaddset(&impl_->set, SIGHUP);
  sigaddset(&impl_->set, SIGUSR2);
  // Blocked before the watcher thread starts so that it and every later thread inherit the mask,
  // leaving sigwaitinfo as the only taker.
  pthread_sigmask(SIG_BLOCK, &impl_->set, &impl_->previous);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &impl_->previousPipe);
  impl_->thread = std::thread([this] {
    while (!impl_->stop.load()) {
      // An interrupted or failed sigwaitinfo returns -1, and the loop then checks stop again.
      const int sig = sigwaitinfo(&impl_->set, nullptr);
      if (sig > 0 && sig != SIGUSR2) Deliver(sig);
    }
  });
}

InterruptWatcher::~InterruptWatcher() {
  impl_->stop.store(true);
  if (impl_->thread.joinable()) {
    // The stop flag is set first, so the SIGUSR2 that ends sigwaitinfo also ends the loop.
    pthread_kill(impl_->thread.native_handle(), SIGUSR2);
    impl_->thread.join();
  }
  pthread_sigmask(SIG_SETMASK, &impl_->previous, nullptr);
  sigaction(SIGPIPE, &impl_->previousPipe, nullptr);
}

}  // namespace t42rm
