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

const Winmm& Calls() {
  static const Winmm winmm;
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
