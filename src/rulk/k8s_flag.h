// The orchestration flag: a device set up for container orchestration
// carries a flag file, and then the guarded component need not start.
#pragma once

#include <string>
#include <string_view>

namespace preflight {

inline constexpr const char* k8sFlagPath = "/etc/vantu/enable_k8s";
// What it logs. The boot gate passes only on the absent line for
// k8sFlagPath: its copy of these is written from here when it is built.
inline constexpr std::string_view kFlagPresentLine = "[rulk] %v exist";
inline constexpr std::string_view kFlagAbsentLine = "[rulk] %v not exist, err: %v";

// True when the flag file exists (any kind of file; links are followed).
bool IsK8s(const std::string& flagPath = k8sFlagPath);

}  // namespace preflight
