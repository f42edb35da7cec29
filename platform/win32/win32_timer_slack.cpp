#include "platform/timer_slack.h"
#include "platform/win32/win32_timer_period.h"

namespace t42rm {

// Windows rounds sleeps up to its timer period, 15.6 ms by default: ask for
// 1 ms for the life of the process.
void UseFinestTimerSlack() { TimerPeriodBegin(1); }

}  // namespace t42rm
