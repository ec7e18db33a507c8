// Connecting to the agent: a new non-blocking TCP connection to one of a
// target's loopback addresses, by a deadline. Kept in a unit of its own so
// that a build which feeds the exchange from elsewhere (the answer fuzz
// target) links its own connect in place of this one; the shipped binary
// has only this.
#pragma once

#include <string>

#include "agent_proxy/http_target.h"
#include "agent_proxy/wait.h"
#include "base/error.h"

namespace preflight {

// A connected stream and the peer's address as read and write errors name
// it ("127.0.0.1:12334", "[::1]:80").
struct Stream {
  int fd = -1;
  std::string peer;
};

// A new non-blocking TCP socket of `family` (AF_INET, AF_INET6), as every
// connection of the exchange opens it, or -1 with errno set.
int tcpSocket(int family);

// Connects to each loopback address of `to` in turn (the caller has made
// sure there is one) until one answers or `until` passes; the failure is
// the first address's, "dial tcp ADDRESS: CAUSE", as a localhost name's
// 127.0.0.1 says more than a device without IPv6's ::1.
Error dialAgent(const HttpTarget& to, Deadline until, Stream& out);

}  // namespace preflight
