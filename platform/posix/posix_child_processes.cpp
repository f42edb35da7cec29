/*
 * Runs child programs with posix_spawn, each with its standard output and error on pipes, and
 * waits on all those pipes plus a wake pipe in one poll call. Impl keeps the children by id; Wait
 * drains the ready streams into lines through TakeChildLines. Once both of a child's pipes have
 * ended, the same Wait reaps the child with waitpid and forgets it, so its kExited follows its
 * last lines. The destructor kills and reaps whatever children remain.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "platform/child_processes.h"

// Passed to posix_spawn so that children inherit the parent's environment.
extern char** environ;

namespace t42rm {
namespace {

OsError Failure(const std::string& op, int code) { return {op, code, std::strerror(code)}; }

// One read end of a child's pipe: fd is -1 once the stream has ended, and pending holds the bytes
// of a line not yet complete.
struct Stream {
  int fd = -1;
  std::string pending;
};

struct Child {
  pid_t pid = -1;
  Stream out, err;
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct ChildProcesses::Impl {
  std::map<int, Child> children;
  int nextId = 0;
  int wakeRead = -1;
  int wakeWrite = -1;

  // Reads what is waiting on one stream; whole lines go to out. False at the
  // end of the stream (or an error), which closes it.
  bool Drain(int id, Stream& s, ChildOutput::Kind kind, std::vector<ChildOutput>& out) {
    char buf[4096];
    for (;;) {
      // Reads until the pipe is empty (EAGAIN, since the fd is non-blocking), so one poll wake-up
      // takes everything available; a read of 0 means every writer has closed.
      const ssize_t n = ::read(s.fd, buf, sizeof buf);
      if (n > 0) {
        s.pending.append(buf, static_cast<size_t>(n));
        TakeChildLines(id, kind, s.pending, false, out);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      // At the end or on another error, the partial line goes out as a last line, and the fd
      // becomes -1, which Wait takes as the sign that this stream is finished.
      TakeChildLines(id, kind, s.pending, true, out);
      CloseFd(s.fd);
      return false;
    }
  }

  // Both streams closed: the child is ending; collect its status.
  void Reap(int id, const Child& c, std::vector<ChildOutput>& out) {
    int status = 0;
    pid_t r;
    // Called only once both pipes have ended; blocks until the child's status is there, retrying
    // on EINTR.
    do r = ::waitpid(c.pid, &status, 0);
    while (r < 0 && errno == EINTR);
    // exitCode stays -1 and signal 0 when waitpid fails or the status is neither an exit nor a
    // signal.
    ChildOutput end{id, ChildOutput::Kind::kExited, {}};
    if (r == c.pid && WIFEXITED(status)) {
      end.exitCode = WEXITSTATUS(status);
    } else if (r == c.pid && WIFSIGNALED(status)) {
      end.signal = WTERMSIG(status);
    }
    out.push_back(end);
  }
};

ChildProcesses::ChildProcesses() : impl_(std::make_unique<Impl>()) {
  int fds[2];
  // Both ends of the wake pipe are non-blocking, so Wake never blocks and Wait's drain loop stops
  // once the pipe is empty; close-on-exec keeps them out of children.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    impl_->wakeRead = fds[0];
    impl_->wakeWrite = fds[1];
  }
}

ChildProcesses::~ChildProcesses() {
  // Pipes are closed, then each remaining child is killed and waited for, so none is left
  // unreaped.
  for (auto& [id, c] : impl_->children) {
    CloseFd(c.out.fd);
    CloseFd(c.err.fd);
    ::kill(c.pid, SIGKILL);
    while (::waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  CloseFd(impl_->wakeRead);
  CloseFd(impl_->wakeWrite);
}

int ChildProcesses::Start(const std::vector<std::string>& argv, OsError& err) {
  if (argv.empty()) {
    err = {"start a child process", EINVAL, "no program given"};
    return -1;
  }
  int outPipe[2], errPipe[2];
  // Close-on-exec: a child keeps only the copies moved onto 1 and 2, so a later child never holds
  // these ends and delays the end of stream seen for an earlier one.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    err = Failure("pipe", errno);
    return -1;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    err = Failure("pipe", errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return -1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input sees the end at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  // The parent keeps its terminal signals blocked for its watcher thread; the
  // child starts with none blocked and every one at its default action.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Signals the parent ignores would stay ignored across exec, so these are reset explicitly.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    // posix_spawn returns the error number instead of setting errno; the parent's write ends are
    // already closed at this point.
    err = Failure("start " + argv[0], rc);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return -1;
  }
  ::fcntl(outPipe[0], F_SETFL, ::fcntl(outPipe[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(errPipe[0], F_SETFL, ::fcntl(errPipe[0], F_GETFL) | O_NONBLOCK);
  // Ids only grow, so an id is never reused: Interrupt or Kill on a forgotten child finds nothing.
  const int id = impl_->nextId++;
  Child& c = impl_->children[id];
  c.pid = pid;
  c.out.fd = outPipe[0];
  c.err.fd = errPipe[0];
  return id;
}

std::vector<ChildOutput> ChildProcesses::Wait(std::chrono::steady_clock::time_point deadline) {
  std::vector<ChildOutput> out;
  std::vector<pollfd> fds;
  std::vector<std::pair<int, Stream*>> owners;  // per fds entry after the first
  fds.push_back({impl_->wakeRead, POLLIN, 0});
  // Only open streams are polled; a child whose two streams both ended was reaped in the Wait that
  // saw the ends.
  for (auto& [id, c] : impl_->children) {
    for (Stream* s : {&c.out, &c.err}) {
      if (s->fd < 0) continue;
      fds.push_back({s->fd, POLLIN, 0});
      owners.emplace_back(id, s);
    }
  }
  const auto left = deadline - std::chrono::steady_clock::now();
  // Rounded up: waking a little late is harmless, waking early spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // Examples: a passed deadline gives 0 (poll returns at once), 2.3 ms left gives 3, and a very
  // far deadline is clamped to INT_MAX.
  const int timeout = ms <= 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  // On a timeout or a poll error (EINTR included), nothing is read and the batch comes back empty.
  if (::poll(fds.data(), fds.size(), timeout) <= 0) return out;

  if (fds[0].revents != 0) {
    char drain[64];
    // Emptying the pipe makes several Wake calls cause one early return, not a series of them.
    while (::read(impl_->wakeRead, drain, sizeof drain) > 0) {
    }
  }
  for (size_t i = 1; i < fds.size(); ++i) {
    // POLLHUP and POLLERR also set revents, so a closed pipe is read too and reaches the
    // end-of-stream path.
    if (fds[i].revents == 0) continue;
    auto [id, stream] = owners[i - 1];
    Child& c = impl_->children[id];
    // The kind comes from which of the child's two streams this pointer is.
    impl_->Drain(id, *stream,
                 stream == &c.out ? ChildOutput::Kind::kOutLine : ChildOutput::Kind::kErrLine, out);
  }
  // An ended child is forgotten once reported: a station runs for days.
  for (auto it = impl_->children.begin(); it != impl_->children.end();) {
    Child& c = it->second;
    // A child is reaped in the same Wait that saw both of its streams end, so its kExited comes
    // after its last lines in this batch.
    if (c.out.fd < 0 && c.err.fd < 0) {
      impl_->Reap(it->first, c, out);
      it = impl_->children.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void ChildProcesses::Wake() {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t n = ::write(impl_->wakeWrite, &byte, 1);
}

void ChildProcesses::Interrupt(int id) {
  auto it = impl_->children.find(id);
  // A child already erased is not found, so no signal goes to a pid the system may have given to
  // another process.
  if (it != impl_->children.end()) ::kill(it->second.pid, SIGINT);
}

void ChildProcesses::Kill(int id) {
  auto it = impl_->children.find(id);
  if (it != impl_->children.end()) ::kill(it->second.pid, SIGKILL);
}

// Counts the children not yet erased, i.e. those not yet reported as kExited.
size_t ChildProcesses::Running() const { return impl_->children.size(); }

std::string SelfExecutablePath() {
  char path[PATH_MAX];
  // readlink writes no terminating null, so the length comes from n; a result of 0 or a failure
  // gives an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<size_t>(n));
}

}  // namespace t42rm
