// Where one HTTP request goes: parsed from the report's URL or resolved from
// a redirect's Location against the URL that answered with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "main/error.h"

namespace preflight {

struct HttpTarget {
  std::string url;   // the whole URL, as error messages name it
  std::string host;  // name or address literal, without brackets
  uint16_t port = 80;
  std::string hostHeader;  // host and port as the URL writes them
  std::string target;      // path and query of the request line
};

struct TargetResult {
  HttpTarget target;
  Error err;
};

// An absolute http:// URL; any other scheme, a missing host or a port past
// 65535 is an error.
TargetResult parseHttpUrl(std::string_view url);

// `location` resolved against `base` as RFC 3986 says, ".." segments that
// would climb above the root dropped.
TargetResult resolveLocation(std::string_view base, std::string_view location);

}  // namespace preflight
