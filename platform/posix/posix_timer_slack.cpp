#include "platform/timer_slack.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace t42rm {

#if defined(__linux__)
// Linux groups timer expiries within 50 us by default; 1 ns asks for none.
void UseFinestTimerSlack() { ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }
#else
void UseFinestTimerSlack() {}
#endif

}  // namespace t42rm
