// preflight: decides once, at boot, whether the guarded component may start
// on this device, and reports a negative verdict to the tunnel agent. The
// verdict is in the printed lines; the exit status is always 0.
#include <signal.h>
#include <unistd.h>

#include "main/guard.h"
#include "main/run.h"

int main() {
  // A log line written to a closed pipe must not kill the run.
  signal(SIGPIPE, SIG_IGN);
  preflight::guard(preflight::checkRun);
#ifndef __SANITIZE_ADDRESS__
  // Every line went out with write(2). The libraries' static destructors
  // would only page in code to free memory the kernel takes back anyway;
  // the sanitizer build keeps them for its leak check.
  _exit(0);
#endif
  return 0;
}
