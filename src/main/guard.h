// The fault guard around the run. A boot must go on whatever happens here,
// so a fault ends the run with a note and a stack trace, never with a
// status that could stop the boot.
#pragma once

#include <unistd.h>
#include <functional>

namespace preflight {

// Runs `run`. An exception that escapes it prints "Recovered in main: WHAT"
// on `out` and a stack trace on `err`, then returns. A crash signal during
// the run (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) prints the same and
// ends the process with status 0.
void guard(const std::function<void()>& run, int out = STDOUT_FILENO, int err = STDERR_FILENO);

}  // namespace preflight
