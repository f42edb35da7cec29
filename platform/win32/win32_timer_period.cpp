#include "platform/win32/win32_timer_period.h"

#include <windows.h>

namespace t42rm {
namespace {

using TimePeriodCall = UINT(WINAPI*)(UINT);

struct Winmm {
  TimePeriodCall begin = nullptr;
  TimePeriodCall end = nullptr;
  Winmm() {
    const HMODULE dll = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) return;  // kept loaded for the life of the process
    begin = reinterpret_cast<TimePeriodCall>(
        reinterpret_cast<void*>(GetProcAddress(dll, "timeBeginPeriod")));
    end = reinterpret_cast<TimePeriodCall>(
        reinterpret_cast<void*>(GetProcAddress(dll, "timeEndPeriod")));
  }
};

// Windows 11 drops a process's timer request while its windows are minimised
// or covered (the dialog during a transfer), unless told not to. Looked up at
// run time: older Windows has no such setting.
void KeepTimerRequestWhenHidden() {
  using SetInfo = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
  const auto set = reinterpret_cast<SetInfo>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetProcessInformation")));
  if (!set) return;
  struct {
    ULONG version, controlMask, stateMask;
  } throttling{1, 0x4, 0};  // PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION off
  constexpr int kProcessPowerThrottling = 4;
  set(GetCurrentProcess(), kProcessPowerThrottling, &throttling, sizeof throttling);
}

const Winmm& Calls() {
  static const Winmm winmm = [] {
    KeepTimerRequestWhenHidden();
    return Winmm();
  }();
  return winmm;
}

}  // namespace

bool TimerPeriodBegin(unsigned ms) {
  return Calls().begin && Calls().begin(ms) == 0;  // TIMERR_NOERROR
}

void TimerPeriodEnd(unsigned ms) {
  if (Calls().end) Calls().end(ms);
}

}  // namespace t42rm
