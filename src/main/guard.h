// The fault guard around the run. A boot must go on whatever happens here,
// so a fault ends the run with a note and a stack trace, never with a
// status that could stop the boot.
#pragma once

#include <functional>
#include <string_view>

namespace preflight {

// Runs `run`. An exception that escapes it prints kFaultHead, a space and
// what it says on a line of its own on standard output and a stack trace on standard error, then
// returns. A crash signal during the run (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT) prints
// the same and ends the process with status 0, as does a second fault while the guard handles the
// first ("a fault while handling a fault") and a report of a signal that has not ended within 3 s
// ("the fault's report took over 3 s"). Each of those two lines follows a line feed of its own, so
// that it is never glued to a line the fault cut short. Every line of the guard's goes through
// writeOut: none is written to an output already cut. The handlers and their signal stack stay in
// place once `run` returns: the process ends right after.
//
// The trace names the binary by its build id and gives each frame's address
// and, inside the binary, its offset from the load address: what
// `addr2line -f -C -e` on the unstripped binary takes. For an exception it
// is the trace of the run's last throw, taken where it was thrown when the
// link wraps __cxa_throw (-Wl,--wrap=__cxa_throw); where the run traced no
// throw (an exception made without one, or thrown where the wrap does not
// reach), one line says so.
void guard(const std::function<void()>& run);

// The boot gate fails a run that printed it: its copy is written from here
// when it is built.
inline constexpr std::string_view kFaultHead = "Recovered in main:";

}  // namespace preflight
