/*
 * POSIX CPU clocks: process and thread time come from clock_gettime, and ended children's time
 * from getrusage; each is turned into seconds, with 0 on failure.
 */
#include <sys/resource.h>
#include <time.h>

#include "platform/cpu_time.h"

namespace t42rm {
namespace {

double Seconds(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

double ProcessCpuSeconds() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadCpuSeconds() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }

double EndedChildrenCpuSeconds() {
  rusage u{};
  if (getrusage(RUSAGE_CHILDREN, &u) != 0) return 0.0;
  // User plus system time, e.g. 1 s and 500000 µs gives 1.5; this covers only children that were
  // waited for.
  auto sec = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

}  // namespace t42rm
