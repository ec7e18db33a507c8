// Whatever Location an agent answers with, the exchange would dial only this
// host (127.0.0.0/8 or ::1), and the request line and Host field it would
// send hold no CR, LF, NUL or space. Each input is followed twice, the
// second time against the first's result, as a redirect chain does.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "agent_proxy/http_client.h"
#include "agent_proxy/http_target.h"

namespace {

bool clean(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0 ", 4)) == std::string_view::npos;
}

bool onThisHost(const std::string& address) {
  in_addr v4;
  in6_addr v6;
  if (address.find('\0') != std::string::npos) return false;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return ntohl(v4.s_addr) >> 24 == 127;
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    return memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  return false;
}

// The request line and the Host field, as they go out.
bool cleanHead(const preflight::HttpTarget& to) {
  std::string head = preflight::requestText("GET", to, "");
  std::string_view rest = head;
  std::string_view line = rest.substr(0, rest.find("\r\n"));
  rest.remove_prefix(line.size() + 2);
  std::string_view host = rest.substr(0, rest.find("\r\n"));
  if (!line.starts_with("GET ") || !line.ends_with(" HTTP/1.1")) return false;
  if (!host.starts_with("Host: ")) return false;
  return clean(line.substr(4, line.size() - 4 - 9)) && clean(host.substr(6));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view location(reinterpret_cast<const char*>(data), size);
  std::string base = "http://127.0.0.1:12334/tunnel/route";
  for (int hop = 0; hop < 2; ++hop) {
    preflight::TargetResult r = preflight::resolveLocation(base, location);
    if (r.err) return 0;
    for (const preflight::LoopbackAddress& address : r.target.addresses) {
      if (!onThisHost(preflight::addressText(address))) __builtin_trap();
    }
    if (!cleanHead(r.target)) __builtin_trap();
    base = r.target.url;
  }
  return 0;
}
