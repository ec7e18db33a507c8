// The check run: identity, both start-up conditions, the verdict, and on a
// failed check the report to the tunnel agent. `argv`, the caller's
// arguments, is not read: a failed run wipes it with the environment.
#pragma once

#include <string_view>

namespace preflight {

// The verdicts, the failure's with the two findings. The boot gate passes
// only on the pass verdict: its copy of both is written from here when it
// is built.
inline constexpr std::string_view kPassVerdict = "检查通过，可以启动";
inline constexpr std::string_view kFailVerdict = "检查失败，不用启动 %v %v";

void checkRun(char** argv);

}  // namespace preflight
