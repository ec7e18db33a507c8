// The run's own allowlist, for tests and fuzz targets that must learn of a
// call it does not list: every denial becomes SIGSYS, whose handler can name
// the call, and the harness's own calls may be allowed before it.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>

#include <span>
#include <vector>

#include "main/confine.h"

namespace preflight::testkit {

// Installs the run's allowlist with `extra` allowed first (whatever the
// ABI: the harness's calls are not what is checked) and SECCOMP_RET_TRAP
// for every call it denies. Whether it is in force.
inline bool installTrappingAllowlist(std::span<const long> extra = {}) {
  std::vector<sock_filter> code{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (long nr : extra) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  std::vector<sock_filter> run = allowlist();
  if (run.empty()) return false;
  // Its jumps are relative: it runs the same after what comes before it.
  for (sock_filter f : run) {
    if (f.code == (BPF_RET | BPF_K) && f.k == kDenied) f.k = SECCOMP_RET_TRAP;
    code.push_back(f);
  }
  return installFilter(code);
}

}  // namespace preflight::testkit
