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

#include "agent_proxy/dial.h"
#include "agent_proxy/http_target.h"
#include "base/error.h"

namespace preflight {

struct ExchangeLimits {
  std::chrono::milliseconds connect{30000};   // establishing each connection
  std::chrono::milliseconds deadline{30000};  // everything, redirects included
  size_t maxBody = 8 << 20;                   // raw and decoded
  size_t maxHeader = 64 << 10;                // each head, and a chunked body's trailer
  int maxRequests = 10;                       // in one redirect chain
  int maxInformational = 10;                  // 1xx answers before the real one
};

struct Answer {
  std::string body;  // a large one with kAnswerRoom (gzip.h) to spare, for its log line
  Error err;
};

// The request head and body exactly as they go out: Host, User-Agent, then
// for a POST Content-Length and Content-Type, then Accept-Encoding.
std::string requestText(std::string_view method, const HttpTarget& to, std::string_view body);

// POSTs `json` to `url` and returns the final answer's body, whatever its
// status. A failed exchange gives `Post "URL": CAUSE`; a failure while
// reading the final body gives the reader's own message. Every step ends by
// `deadline` (by default limits.deadline from now), however the peer's
// bytes arrive, and no failure leaves it as an exception but running out
// of memory. It runs on the calling thread with one descriptor at a time,
// the connection's.
Answer postJson(const HttpTarget& to, std::string_view json, const ExchangeLimits& limits = {},
                std::optional<Deadline> deadline = std::nullopt);
// The same to a URL, parsed first.
Answer postJson(std::string_view url, std::string_view json, const ExchangeLimits& limits = {},
                std::optional<Deadline> deadline = std::nullopt);

}  // namespace preflight
