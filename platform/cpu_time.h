// CPU time consumed, for benchmarks and the soak run.
#pragma once

namespace t42rm {

double ProcessCpuSeconds();  // all threads of this process
double ThreadCpuSeconds();   // the calling thread

}  // namespace t42rm

namespace t42rm {

// CPU of the child processes that have ended and been waited for, with
// everything they waited for in turn (a process tree): for benchmarks that
// run the tool as a program.
double EndedChildrenCpuSeconds();

}  // namespace t42rm
