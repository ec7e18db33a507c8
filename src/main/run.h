// The check run: identity, both start-up conditions, the verdict, and on a
// failed check the report to the tunnel agent.
#pragma once

namespace preflight {

void checkRun();

}  // namespace preflight
