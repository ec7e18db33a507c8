// Where one HTTP request goes: parsed from the report's URL or resolved from
// a redirect's Location against the URL that answered with it, as RFC 3986
// says. Escapes stay as written: resolving never decodes, so "%2F" stays an
// escaped slash and only dot-segment removal changes a path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace preflight {

// An address of this host, as the C library takes it.
struct LoopbackAddress {
  int family = 0;                // AF_INET or AF_INET6
  unsigned char bytes[16] = {};  // in network order; the first four for AF_INET
};

// Where a target may be reached on this host: a name of it at 127.0.0.1,
// then at ::1; an address literal at itself.
struct LoopbackAddresses {
  LoopbackAddress at[2];
  size_t count = 0;

  const LoopbackAddress* begin() const { return at; }
  const LoopbackAddress* end() const { return at + count; }
  bool empty() const { return count == 0; }
};

struct HttpTarget {
  std::string url;   // the whole URL, as error messages name it
  std::string host;  // name or address literal, without brackets
  uint16_t port = 80;
  std::string hostHeader;  // host and port as the URL writes them
  std::string target;      // path and query of the request line
  // Where it may be reached without leaving this host and without any name
  // lookup: its own address if that is a loopback literal (127.0.0.0/8 or
  // ::1), 127.0.0.1 and ::1 for "localhost" and names under ".localhost"
  // (RFC 6761); none for anything else.
  LoopbackAddresses addresses;
};

struct TargetResult {
  HttpTarget target;
  Error err;
};

// An absolute http:// URL; any other scheme, a missing host or a port past
// 65535 is an error.
TargetResult parseHttpUrl(std::string_view url);

// `location` resolved against `base`, ".." segments that would climb above
// the root dropped. Bytes that cannot stand in a URI (space, controls other
// than CR and LF, bytes of 0x80 and above) are percent-encoded in the path,
// query and fragment first, as common clients do for misconfigured servers.
// A location that is still no URI reference gives `failed to parse Location
// header "L": parse "L": CAUSE`, the cause naming the first fault.
TargetResult resolveLocation(std::string_view base, std::string_view location);

// "127.0.0.1", "::1": the address as the C library's inet_ntop writes it.
std::string addressText(const LoopbackAddress& address);

}  // namespace preflight
