#include <windows.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/child_processes.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_text.h"

namespace t42rm {
namespace {

OsError Failure(const std::string& op, DWORD code) { return WindowsError(op, code); }

// One argument as the C runtime's parser reads it back: quotes around it
// when needed, backslashes doubled only before a quote.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

struct Chunk {
  int id;
  bool err;
  bool end;  // the stream's end
  std::string bytes;
};

struct Stream {
  HANDLE read = nullptr;
  std::thread reader;
  std::string pending;
  bool ended = false;
};

struct Child {
  PROCESS_INFORMATION pi{};
  Stream out, err;
};

}  // namespace

// Anonymous pipes cannot be waited on together, so a thread per stream reads
// it and queues what came; Wait sleeps on the queue.
struct ChildProcesses::Impl {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Chunk> queue;
  bool woken = false;
  std::map<int, Child> children;
  int nextId = 0;
  // Every child runs in this job, which ends them when its last handle goes:
  // when this process ends, however it ends (killed, crashed, logged off).
  HANDLE job = nullptr;

  void Reader(int id, bool err, HANDLE pipe) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard lock(mutex);
      queue.push_back({id, err, false, std::string(buf, n)});
      cv.notify_all();
    }
    std::lock_guard lock(mutex);
    queue.push_back({id, err, true, {}});
    cv.notify_all();
  }

  static void Lines(int id, Stream& s, ChildOutput::Kind kind, const Chunk& c,
                    std::vector<ChildOutput>& out) {
    s.pending += c.bytes;
    TakeChildLines(id, kind, s.pending, c.end, out);
    if (c.end) s.ended = true;
  }

  static void Close(Child& c) {
    for (Stream* s : {&c.out, &c.err}) {
      if (s->reader.joinable()) s->reader.join();
      if (s->read) CloseHandle(s->read);
      s->read = nullptr;
    }
    CloseHandle(c.pi.hThread);
    CloseHandle(c.pi.hProcess);
  }
};

// How long the end of a child that was told to end is waited for.
constexpr DWORD kChildEndWaitMs = 5000;

ChildProcesses::ChildProcesses() : impl_(std::make_unique<Impl>()) {
  impl_->job = CreateJobObjectW(nullptr, nullptr);
  if (impl_->job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(impl_->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
}

ChildProcesses::~ChildProcesses() {
  for (auto& [id, c] : impl_->children) {
    TerminateProcess(c.pi.hProcess, 1);
    if (WaitForSingleObject(c.pi.hProcess, kChildEndWaitMs) != WAIT_OBJECT_0) {
      // Not ended (a process stuck in a driver): the job's end kills it;
      // its pipes stay open, so its readers are left to end with it.
      for (Stream* s : {&c.out, &c.err})
        if (s->reader.joinable()) s->reader.detach();
      continue;
    }
    Impl::Close(c);  // the pipes end with the process: the readers return
  }
  if (impl_->job) CloseHandle(impl_->job);
}

int ChildProcesses::Start(const std::vector<std::string>& argv, OsError& err) {
  if (argv.empty()) {
    err = {"start a child process", ERROR_INVALID_PARAMETER, "no program given"};
    return -1;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    err = Failure("CreatePipe", GetLastError());
    for (HANDLE h : {outRead, outWrite, errRead, errWrite})
      if (h) CloseHandle(h);
    return -1;
  }
  // Only the child's ends are inherited.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  std::string command;
  for (const auto& a : argv) {
    if (!command.empty()) command += ' ';
    command += Quote(a);
  }
  Child c;
  // A group of its own, so that Interrupt reaches this child alone.
  // Wide: the program's folder and the arguments (image, log names) may hold
  // any character, which the ANSI code page cannot carry.
  const std::wstring program = WideFromUtf8(argv[0]);
  std::wstring wideCommand = WideFromUtf8(command);
  // Suspended until it is in the job, so nothing it starts escapes the job.
  const BOOL ok = CreateProcessW(program.c_str(), wideCommand.data(), nullptr, nullptr, TRUE,
                                 CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, nullptr, nullptr, &si,
                                 &c.pi);
  const DWORD error = GetLastError();
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    std::string op = "start ";
    op += argv[0];
    err = Failure(op, error);
    return -1;
  }
  // Outside a job (nested jobs need Windows 8) the child still runs; it is
  // then ended only by Kill and this object's destructor.
  if (impl_->job) AssignProcessToJobObject(impl_->job, c.pi.hProcess);
  ResumeThread(c.pi.hThread);
  const int id = impl_->nextId++;
  Child& child = impl_->children[id];
  child.pi = c.pi;
  child.out.read = outRead;
  child.err.read = errRead;
  child.out.reader = std::thread([this, id, outRead] { impl_->Reader(id, false, outRead); });
  child.err.reader = std::thread([this, id, errRead] { impl_->Reader(id, true, errRead); });
  return id;
}

std::vector<ChildOutput> ChildProcesses::Wait(std::chrono::steady_clock::time_point deadline) {
  std::deque<Chunk> chunks;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->cv.wait_until(lock, deadline, [&] { return !impl_->queue.empty() || impl_->woken; });
    impl_->woken = false;
    chunks.swap(impl_->queue);
  }
  std::vector<ChildOutput> out;
  for (const Chunk& c : chunks) {
    auto it = impl_->children.find(c.id);
    if (it == impl_->children.end()) continue;
    Child& child = it->second;
    Impl::Lines(c.id, c.err ? child.err : child.out,
                c.err ? ChildOutput::Kind::kErrLine : ChildOutput::Kind::kOutLine, c, out);
  }
  for (auto it = impl_->children.begin(); it != impl_->children.end();) {
    Child& c = it->second;
    if (!c.out.ended || !c.err.ended) {
      ++it;
      continue;
    }
    // Its output has ended but it has not: looked at again on the next Wait.
    if (WaitForSingleObject(c.pi.hProcess, 0) != WAIT_OBJECT_0) {
      ++it;
      continue;
    }
    DWORD code = 0;
    GetExitCodeProcess(c.pi.hProcess, &code);
    ChildOutput end{it->first, ChildOutput::Kind::kExited, {}};
    end.exitCode = static_cast<int>(code);
    out.push_back(end);
    Impl::Close(c);
    it = impl_->children.erase(it);
  }
  return out;
}

void ChildProcesses::Wake() {
  std::lock_guard lock(impl_->mutex);
  impl_->woken = true;
  impl_->cv.notify_all();
}

void ChildProcesses::Interrupt(int id) {
  auto it = impl_->children.find(id);
  // Ctrl-C cannot be sent to one process group; Ctrl-Break can, and the
  // tool takes both as an interruption.
  if (it != impl_->children.end())
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, it->second.pi.dwProcessId);
}

void ChildProcesses::Kill(int id) {
  auto it = impl_->children.find(id);
  if (it != impl_->children.end()) TerminateProcess(it->second.pi.hProcess, 1);
}

size_t ChildProcesses::Running() const { return impl_->children.size(); }

std::string SelfExecutablePath() {
  // Long paths are possible; the call truncates silently, so grow until it fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return Utf8FromWide(path);
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace t42rm
