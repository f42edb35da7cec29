/*
 * Reports the CPU time, user plus kernel, used so far by this process or by the calling thread, in
 * seconds, and 0.0 when Windows cannot tell.
 */
#include <windows.h>

#include "platform/cpu_time.h"

namespace t42rm {
namespace {

// User plus kernel time; FILETIME counts 100 ns units.
double Seconds(const FILETIME& kernel, const FILETIME& user) {
  auto ticks = [](const FILETIME& t) {
    // The two 32-bit halves join into one 64-bit count of 100 ns units, so 10,000,000 ticks give
    // 1.0 s.
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
}

}  // namespace

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
  return Seconds(kernel, user);
}

double ThreadCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
  return Seconds(kernel, user);
}

}  // namespace t42rm
