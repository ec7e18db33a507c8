// Waiting on the exchange's one descriptor, bounded by a deadline that no
// amount of traffic can push back.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace preflight {

using Deadline = std::chrono::steady_clock::time_point;

// Milliseconds left until `until` for poll, rounded up so that a wait never
// ends before its deadline; 0 once it has passed.
inline int msLeft(Deadline until) {
  auto left = until - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30));
}

// Waits until `fd` is ready for `events` or `until` has passed: false then,
// unless it is ready at that very moment (a connection to this host that
// completed while the deadline ran out still counts). A poll cut short by a
// signal, or one that fails outright, is tried again while time is left.
inline bool awaitReady(int fd, short events, Deadline until) {
  for (;;) {
    int left = msLeft(until);
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, left);
    if (n > 0) return true;
    if (n == 0 || left == 0) return false;
  }
}

}  // namespace preflight
