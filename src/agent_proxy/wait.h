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

// Waits until `fd` is ready for `events`: false once `until` has passed,
// even with data waiting, so that a peer that never stops sending cannot
// hold the exchange past it. A poll cut short by a signal, or one that
// fails outright, is tried again while time is left.
inline bool awaitReady(int fd, short events, Deadline until) {
  for (;;) {
    int left = msLeft(until);
    if (left == 0) return false;
    pollfd p{fd, events, 0};
    if (poll(&p, 1, left) > 0) return true;
  }
}

}  // namespace preflight
