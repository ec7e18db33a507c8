// The one HTTP exchange of a report: a JSON POST over plain TCP, following
// redirects that stay on this host, decoding gzip, and bounded in time and
// size so that a misbehaving agent can never hang the boot or fill memory.
// Nothing here looks a name up: the agent is a loopback address, and a
// redirect may only name another one or a localhost name.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "agent_proxy/http_target.h"
#include "base/error.h"

namespace preflight {

struct ExchangeLimits {
  std::chrono::milliseconds connect{30000};   // establishing each connection
  std::chrono::milliseconds deadline{30000};  // everything, redirects included
  size_t maxBody = 8 << 20;                   // raw and decoded
  size_t maxHeader = 64 << 10;
  int maxRequests = 10;       // in one redirect chain
  int maxInformational = 10;  // 1xx answers before the real one
};

struct Answer {
  std::string body;  // a large one with kAnswerRoom (gzip.h) to spare, for its log line
  Error err;
};

// The request head and body exactly as they go out: Host, User-Agent, then
// for a POST Content-Length and Content-Type, then Accept-Encoding.
std::string requestText(std::string_view method, const HttpTarget& to, std::string_view body);

using Deadline = std::chrono::steady_clock::time_point;

// A new non-blocking TCP socket of `family` (AF_INET, AF_INET6), as every
// connection of the exchange opens it, or -1 with errno set.
int tcpSocket(int family);

// Gives a connected, non-blocking stream socket's descriptor for `to` (the
// exchange takes it over), or -1: a fuzz target feeds answers through it without a socket
// that listens, on the same reading code.
using Dialer = int (*)(const HttpTarget& to);

// POSTs `json` to `url` and returns the final answer's body, whatever its
// status. A failed exchange gives `Post "URL": CAUSE`; a failure while
// reading the final body gives the reader's own message. Every step ends by
// `deadline` (by default limits.deadline from now), and no failure leaves
// it as an exception but running out of memory. It runs on the calling
// thread with one descriptor at a time, the connection's. A `dialer` stands
// in for every connection.
Answer postJson(std::string_view url, std::string_view json, const ExchangeLimits& limits = {},
                std::optional<Deadline> deadline = std::nullopt, Dialer dialer = nullptr);

}  // namespace preflight
