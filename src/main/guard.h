// The fault guard around the run. A boot must go on whatever happens here,
// so a fault ends the run with a note and a stack trace, never with a
// status that could stop the boot.
#pragma once

#include <unistd.h>

#include <functional>

namespace preflight {

// What becomes of the guard's handlers once the run is over.
enum class AfterRun { restore, processEnds };

// Runs `run`. An exception that escapes it prints "Recovered in main: WHAT"
// on `out` and a stack trace on `err`, then returns. A crash signal during
// the run (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT) prints the same and
// ends the process with status 0, as does a second fault while the guard
// handles the first (kFaultAgainLine on `out` first), and a report of a
// signal that has not ended within 3 s (kOvertimeLine first). Each of those
// two lines starts with a line feed, so that it is never glued to a line the
// fault cut short. The guard's handlers and signal stack are in place only
// while `run` runs, unless `then` says that the process ends right after:
// putting back what was there before would only cost system calls.
//
// The trace names the binary by its build id and gives each frame's address
// and, inside the binary, its offset from the load address: what
// `addr2line -f -C -e` on the unstripped binary takes. For an exception it
// is taken where that exception was thrown, when the link wraps __cxa_throw
// (-Wl,--wrap=__cxa_throw); where no trace was taken for it (an exception
// made without a throw, or thrown where the wrap does not reach), one line
// says so.
void guard(const std::function<void()>& run, int out = STDOUT_FILENO, int err = STDERR_FILENO,
           AfterRun then = AfterRun::restore);

inline constexpr char kFaultAgainLine[] = "\nRecovered in main: a fault while handling a fault\n";
inline constexpr char kOvertimeLine[] = "\nRecovered in main: the fault's report took over 3 s\n";

// Called before each frame line is written, where a program defines it:
// only the unit tests do, to plant a fault there; in the product it is
// undefined, its address null, and nothing is called.
[[gnu::weak]] extern void (*guardFrameHook)();

}  // namespace preflight
