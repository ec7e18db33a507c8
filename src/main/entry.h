// The process around the run: what a boot-time program owes its caller
// whatever the run meets.
#pragma once

#include <functional>

namespace preflight {

// Ignores SIGPIPE and SIGXFSZ, so that a log line written to an abandoned
// output or past a file-size limit cannot end the run; runs `run` under the
// fault guard; and ends the process with status 0.
[[noreturn]] void entry(const std::function<void()>& run);

}  // namespace preflight
