#include <windows.h>
#include <timeapi.h>

#include "platform/timer_slack.h"

namespace t42rm {

// Windows rounds sleeps up to its timer period, 15.6 ms by default: ask for
// 1 ms for the life of the process.
void UseFinestTimerSlack() { timeBeginPeriod(1); }

}  // namespace t42rm
