// Confinement of a failed run once it has read its files. The report reads
// an answer from whatever listens on the agent's port, which any local
// process can bind first; before the first byte of that exchange the
// process gives up what such an answer could turn against the device:
// privileges, the file system, and every system call the rest of the run
// does not make. Each step is taken where the kernel offers it and skipped
// silently where not; none changes a printed line or the exit status.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

namespace preflight {

// The user and group a run started as root continues as: one no other
// process has, so that none can signal the run (0x77FFFFFF; the README says
// why).
#ifndef PREFLIGHT_CONFINE_ID
#define PREFLIGHT_CONFINE_ID 2013265919
#endif
inline constexpr uid_t confineId = PREFLIGHT_CONFINE_ID;

// What each step achieved on this kernel, for the tests.
struct Confinement {
  bool privileges = false;  // no capability left, and not root
  bool noNewPrivs = false;
  bool fileSystem = false;  // a Landlock domain that allows no file access
  bool calls = false;       // the system-call allowlist is in force
};

// Drops privileges, sets no_new_privs, shuts the file system and installs
// the allowlist, in this order. A forbidden call fails with EPERM.
Confinement confine();

// The Landlock step alone, after no_new_privs, for the tests: no file
// access; from ABI 4 no TCP port bound; from ABI 6 no signal and no
// abstract Unix socket past the process's own domain. Whether it holds.
bool shutFileSystem();

// Only the allowlist, after no_new_privs: the run's calls and `extra` (each
// with any arguments; a negative number is skipped), with `deny` (a
// SECCOMP_RET_ action) for every other call. A fuzzing engine needs more
// calls around the code under test, and tests trap a call the run makes
// that is not listed.
bool installAllowlist(std::span<const long> extra, uint32_t deny);

}  // namespace preflight
