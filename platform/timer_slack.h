// The finest timer slack the OS allows for this process, so that the
// protocol's pauses end when they are due and not up to a timer slot later.
// Call once at program start, before any thread is created: threads inherit it.
#pragma once

namespace t42rm {

void UseFinestTimerSlack();

}  // namespace t42rm
