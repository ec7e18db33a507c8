#include "main/entry.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "main/guard.h"

namespace preflight {

void entry(const std::function<void()>& run) {
  // For stdout alone: a reader that went away must fail a write, not end the
  // run with a signal. The exchange's sends carry MSG_NOSIGNAL already.
  signal(SIGPIPE, SIG_IGN);
  // Likewise a log file at its size limit (RLIMIT_FSIZE): the write past it
  // fails with EFBIG and the run, report included, goes on.
  signal(SIGXFSZ, SIG_IGN);
  guard(run);
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer build runs the static destructors for its leak check.
  exit(0);
#else
  // Every line went out with write(2). The libraries' static destructors
  // would only page in code to free memory the kernel takes back anyway.
  _exit(0);
#endif
}

}  // namespace preflight
