// The system timer's period (timeBeginPeriod/timeEndPeriod), from System32's
// winmm.dll loaded on first use. winmm is not a known DLL: importing it would
// make Windows load a winmm.dll found beside the program. The first call also
// keeps the request in force while the windows are minimised or covered
// (Windows 11 power throttling). Any thread.
#pragma once

namespace t42rm {

// True when the period was set; each true is matched by one TimerPeriodEnd.
bool TimerPeriodBegin(unsigned ms);
void TimerPeriodEnd(unsigned ms);

}  // namespace t42rm
