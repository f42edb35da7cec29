#include <windows.h>
// After windows.h:
#include <io.h>
#include <shellapi.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/console.h"
#include "platform/win32/win32_text.h"

namespace t42rm {

namespace {

// The console's code page belongs to the console window, not to this program:
// it is put back when the program ends.
UINT g_previousOutputCodePage = 0;
void RestoreOutputCodePage() { SetConsoleOutputCP(g_previousOutputCodePage); }

// Likewise its output mode: virtual-terminal processing switched on here is
// switched off again at exit, so the shell finds the console as it was.
HANDLE g_modeHandle = nullptr;
DWORD g_previousMode = 0;
void RestoreConsoleMode() { SetConsoleMode(g_modeHandle, g_previousMode); }

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  const UINT previous = GetConsoleOutputCP();  // 0 without a console
  if (previous != 0 && previous != CP_UTF8 && g_previousOutputCodePage == 0 &&
      SetConsoleOutputCP(CP_UTF8)) {
    g_previousOutputCodePage = previous;
    std::atexit(RestoreOutputCodePage);
  }
  return args;
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool CanRedrawLine(std::FILE* stream) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;  // file or pipe
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // Consoles before Windows 10 do not know the flag and refuse it.
  if (!SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  if (!g_modeHandle) {
    g_modeHandle = h;
    g_previousMode = mode;
    std::atexit(RestoreConsoleMode);
  }
  return true;
}

bool ToLocalTime(std::time_t secs, std::tm& out) { return localtime_s(&out, &secs) == 0; }

ConsoleSize TerminalSizeOf(std::FILE* stream) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (h == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(h, &info)) return {};
  // The visible window, not the whole scroll-back buffer.
  return {info.srWindow.Right - info.srWindow.Left + 1,
          info.srWindow.Bottom - info.srWindow.Top + 1};
}

// COM ports have no owner or group rights to explain.
DeviceAccess AccessOf(const std::string& /*path*/) { return {}; }

// The console's control handler runs on a thread the system starts for each
// event. One watcher at a time receives them.
struct InterruptWatcher::Impl {
  static std::mutex mutex;
  static InterruptWatcher* active;
  HANDLE released = nullptr;  // set when the watcher goes, so a close event may end

  static BOOL WINAPI Handler(DWORD event) {
    int sig;
    switch (event) {
      case CTRL_C_EVENT:
      case CTRL_BREAK_EVENT:
        sig = SIGINT;
        break;
      case CTRL_CLOSE_EVENT:
      case CTRL_LOGOFF_EVENT:
      case CTRL_SHUTDOWN_EVENT:
        sig = SIGTERM;
        break;
      default:
        return FALSE;
    }
    HANDLE released = nullptr;
    {
      std::lock_guard lock(mutex);
      InterruptWatcher* w = active;
      if (!w) return FALSE;
      w->Deliver(sig);
      released = w->impl_->released;
    }
    // The process ends when this returns from a close, logoff or shutdown
    // event: give the transfer a moment to close the port first.
    if (sig == SIGTERM && released) WaitForSingleObject(released, 3000);
    return TRUE;
  }
};

std::mutex InterruptWatcher::Impl::mutex;
InterruptWatcher* InterruptWatcher::Impl::active = nullptr;

InterruptWatcher::InterruptWatcher(std::function<void(int)> onCaught)
    : onCaught_(std::move(onCaught)), impl_(std::make_unique<Impl>()) {
  impl_->released = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  {
    std::lock_guard lock(Impl::mutex);
    Impl::active = this;
  }
  SetConsoleCtrlHandler(&Impl::Handler, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
  {
    std::lock_guard lock(Impl::mutex);
    if (Impl::active == this) Impl::active = nullptr;
  }
  if (impl_->released) SetEvent(impl_->released);
  SetConsoleCtrlHandler(&Impl::Handler, FALSE);
  // A handler may still be waiting on the event; it is left open on purpose
  // (one handle for the life of the process) rather than closed under it.
}

}  // namespace t42rm
