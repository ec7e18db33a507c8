// The orchestration flag: a device set up for container orchestration
// carries a flag file, and then the guarded component need not start.
#pragma once

#include <string>

namespace preflight {

inline constexpr const char* k8sFlagPath = "/etc/vantu/enable_k8s";

// True when the flag file exists (any kind of file; links are followed).
bool IsK8s(const std::string& flagPath = k8sFlagPath);

}  // namespace preflight
