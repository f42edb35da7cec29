// Child processes through the portable interface: their lines on both
// streams, their exit status or signal, an interruption, a wake-up from
// another thread, and a deadline with nothing to read.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/child_processes.h"

namespace t42rm {
namespace {

using namespace std::chrono;

struct Collected {
  std::vector<std::string> out, err;
  int exitCode = -2;
  int signal = -1;
  bool exited = false;
};

// Waits until every child has ended (or the guard passes), collecting child id's output.
Collected RunToEnd(ChildProcesses& children, int id, seconds guard = seconds(20)) {
  Collected c;
  const auto end = steady_clock::now() + guard;
  while (children.Running() > 0 && steady_clock::now() < end) {
    for (const ChildOutput& o : children.Wait(end)) {
      if (o.id != id) continue;
      switch (o.kind) {
        case ChildOutput::Kind::kOutLine: c.out.push_back(o.text); break;
        case ChildOutput::Kind::kErrLine: c.err.push_back(o.text); break;
        case ChildOutput::Kind::kExited:
          c.exited = true;
          c.exitCode = o.exitCode;
          c.signal = o.signal;
          break;
      }
    }
  }
  return c;
}

TEST(ChildProcesses, LinesOfBothStreamsThenTheExitStatus) {
  ChildProcesses children;
  OsError err;
  // A last line without a line end still comes; \r\n ends a line too.
  const int id = children.Start(
      {"/bin/sh", "-c", "echo one; printf 'two\\r\\n'; echo oops >&2; printf three; exit 3"}, err);
  ASSERT_GE(id, 0) << err.Describe();
  const Collected c = RunToEnd(children, id);
  ASSERT_TRUE(c.exited);
  EXPECT_EQ(c.out, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(c.err, std::vector<std::string>{"oops"});
  EXPECT_EQ(c.exitCode, 3);
  EXPECT_EQ(c.signal, 0);
  EXPECT_EQ(children.Running(), 0u);
}

TEST(ChildProcesses, ManyAtOnceEachWithItsOwnLines) {
  ChildProcesses children;
  OsError err;
  std::vector<int> ids;
  for (int i = 0; i < 4; ++i)
    ids.push_back(children.Start({"/bin/sh", "-c", "echo child" + std::to_string(i) + "; exit " +
                                                       std::to_string(i)},
                                 err));
  std::map<int, std::vector<std::string>> lines;
  std::map<int, int> codes;
  const auto end = steady_clock::now() + seconds(20);
  while (children.Running() > 0 && steady_clock::now() < end)
    for (const auto& o : children.Wait(end)) {
      if (o.kind == ChildOutput::Kind::kOutLine) lines[o.id].push_back(o.text);
      if (o.kind == ChildOutput::Kind::kExited) codes[o.id] = o.exitCode;
    }
  ASSERT_EQ(children.Running(), 0u) << "children still running after 20 s";
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[ids[i]], std::vector<std::string>{"child" + std::to_string(i)});
    EXPECT_EQ(codes[ids[i]], i);
  }
}

TEST(ChildProcesses, InterruptReachesTheChildEvenIfTheParentBlocksIt) {
  // The parent of a batch keeps SIGINT blocked for its watcher thread; the
  // child must still get it.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  ChildProcesses children;
  OsError err;
  const int id = children.Start({"/bin/sh", "-c", "echo ready; exec sleep 30"}, err);
  ASSERT_GE(id, 0) << err.Describe();
  const auto end = steady_clock::now() + seconds(10);
  bool ready = false;
  while (!ready && steady_clock::now() < end)
    for (const auto& o : children.Wait(end)) ready |= o.text == "ready";
  ASSERT_TRUE(ready);
  children.Interrupt(id);
  const Collected c = RunToEnd(children, id, seconds(10));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(c.exited);
  EXPECT_EQ(c.signal, SIGINT);
  EXPECT_EQ(c.exitCode, -1);
}

TEST(ChildProcessesThreaded, WakeEndsAWaitEarlyAndADeadlineEndsItEmpty) {
  ChildProcesses children;
  OsError err;
  const int id = children.Start({"/bin/sh", "-c", "exec sleep 30"}, err);
  ASSERT_GE(id, 0);
  const auto t0 = steady_clock::now();
  EXPECT_TRUE(children.Wait(t0 + milliseconds(100)).empty());
  EXPECT_GE(steady_clock::now() - t0, milliseconds(100));

  std::thread waker([&] {
    std::this_thread::sleep_for(milliseconds(50));
    children.Wake();
  });
  const auto t1 = steady_clock::now();
  EXPECT_TRUE(children.Wait(t1 + seconds(60)).empty());
  waker.join();
  // Well before the minute: the wake-up, not the deadline, ended it.
  EXPECT_LT(steady_clock::now() - t1, seconds(30));
  children.Kill(id);
  const Collected c = RunToEnd(children, id);
  EXPECT_EQ(c.signal, SIGKILL);
}

TEST(ChildProcesses, AProgramThatCannotStartIsAnError) {
  ChildProcesses children;
  OsError err;
  EXPECT_EQ(children.Start({"/nonexistent/program"}, err), -1);
  EXPECT_EQ(err.code, ENOENT) << err.Describe();
  EXPECT_EQ(children.Start({}, err), -1);
  EXPECT_EQ(children.Running(), 0u);
}

TEST(ChildProcesses, SelfPathIsThisTestProgram) {
  const std::string self = SelfExecutablePath();
  EXPECT_NE(self.find("platform_tests"), std::string::npos) << self;
}

}  // namespace
}  // namespace t42rm
