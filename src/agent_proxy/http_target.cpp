#include "agent_proxy/http_target.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <charconv>

#include "main/text.h"

namespace preflight {

namespace urls = boost::urls;

namespace {

// RFC 3986's remove_dot_segments. Boost.URL 1.81 leaves some dot segments
// in resolved paths ("../../../g" against "/b/c/d" gives "/../g"), and its
// set_encoded_path("/") writes "/./", so the path is cleaned here and the
// URL's text rebuilt from its parts.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  auto dropLastSegment = [&out] { out.erase(std::min(out.size(), out.rfind('/'))); };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t end = in.find('/', 1);
      if (end == std::string_view::npos) end = in.size();
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

TargetResult failure(std::string_view url, std::string cause) {
  TargetResult r;
  r.target.url = url;
  r.err = Error(std::move(cause));
  return r;
}

TargetResult fromUrl(const urls::url_view_base& u) {
  if (u.scheme_id() != urls::scheme::http) {
    return failure(u.buffer(), "unsupported protocol scheme " + quoted(u.scheme()));
  }
  if (!u.has_authority() || u.encoded_host().empty())
    return failure(u.buffer(), "no host in request URL");
  TargetResult r;
  std::string path = removeDotSegments(u.encoded_path());
  if (path.empty()) path = "/";
  std::string query = u.has_query() ? "?" + std::string(u.encoded_query()) : "";
  std::string_view port = u.port();
  if (!port.empty()) {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (ec != std::errc() || end != port.data() + port.size() || n > 65535) {
      return failure(u.buffer(), "invalid port " + quoted(port));
    }
    r.target.port = static_cast<uint16_t>(n);
  }
  r.target.host = u.host_type() == urls::host_type::ipv6 ? std::string(u.host_address())
                                                         : std::string(u.host());
  r.target.hostHeader = u.encoded_host_and_port();
  r.target.target = path + query;
  r.target.url = "http://" + r.target.hostHeader + r.target.target;
  return r;
}

}  // namespace

TargetResult parseHttpUrl(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return failure(url, "invalid URL: " + parsed.error().message());
  return fromUrl(*parsed);
}

TargetResult resolveLocation(std::string_view base, std::string_view location) {
  auto ref = urls::parse_uri_reference(location);
  auto baseUrl = urls::parse_uri(base);
  if (!ref || !baseUrl) {
    return failure(base, "failed to parse Location header " + quoted(location));
  }
  urls::url next(*baseUrl);
  if (auto resolved = next.resolve(*ref); !resolved) {
    return failure(base, "failed to resolve Location header " + quoted(location));
  }
  return fromUrl(next);
}

}  // namespace preflight
