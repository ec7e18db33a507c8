// Confinement of a failed run once it has read its files. The report reads
// an answer from whatever listens on the agent's port, which any local
// process can bind first; before the first byte of that exchange the
// process gives up what such an answer could turn against the device:
// privileges, the file system, and every system call the rest of the run
// does not make. Each step is taken where the kernel offers it and skipped
// silently where not; none changes a printed line or the exit status.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

namespace preflight {

// The user and group a run started as root continues as: one no other
// process has, so that none can signal the run (0x77FFFFFF;
// doc/security.md says why).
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

// Closes every descriptor above the standard three: the run has none open
// of its own by then, and one its caller left open (a log file, a socket)
// must not be within reach of the confined part. Before confine(), which
// leaves no call to find them with.
void closeInherited();

// Drops privileges, sets no_new_privs, shuts the file system and installs
// the allowlist, in this order. A forbidden call fails with EPERM. A step
// the kernel refuses is skipped: the run goes on as it is, printing what it
// would have printed confined.
Confinement confine();

// The Landlock step alone, after no_new_privs, for the tests: no file
// access; from ABI 4 no TCP port bound; from ABI 6 no signal and no
// abstract Unix socket past the process's own domain. Whether it holds.
bool shutFileSystem();

// What the allowlist answers a call it does not list.
inline constexpr uint32_t kDenied = SECCOMP_RET_ERRNO | EPERM;

// The allowlist for this process as a classic BPF program: the calls the
// rest of a failed run makes, each with its argument checks, for this
// target's architecture; every other call gets kDenied.
std::vector<sock_filter> allowlist();

// Sets no_new_privs and installs `program`: whether it is in force.
bool installFilter(std::span<const sock_filter> program);

}  // namespace preflight
