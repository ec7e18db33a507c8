// The check run: identity, both start-up conditions, the verdict, and on a
// failed check the report to the tunnel agent. `argv`, the caller's
// arguments, is not read: a failed run wipes it with the environment.
#pragma once

namespace preflight {

void checkRun(char** argv);

}  // namespace preflight
