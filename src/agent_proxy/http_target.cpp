#include "agent_proxy/http_target.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <optional>

#include "base/hex.h"
#include "base/text.h"

namespace preflight {

namespace {

// A URI reference split into its five parts (RFC 3986 appendix B); a part
// that is absent differs from one that is present and empty.
struct Parts {
  std::optional<std::string> scheme, authority;
  std::string path;
  std::optional<std::string> query, fragment;
};

bool isAlpha(unsigned char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(unsigned char c) {
  return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
// strchr would match NUL against a set's terminator: a NUL is in no set.
bool isUnreserved(unsigned char c) {
  return isAlpha(c) || isDigit(c) || (c && strchr("-._~", c));
}
bool isSubDelim(unsigned char c) {
  return c && strchr("!$&'()*+,;=", c);
}

// True when every byte of `s` is in `extra`, unreserved, a sub-delimiter or
// part of a well-formed percent escape.
bool allowed(std::string_view s, const char* extra) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && !(c && strchr(extra, c))) {
      return false;
    }
  }
  return true;
}

// Space, controls but CR and LF, DEL, every byte from 0x80 and the printable
// characters a URI may not hold but servers do send (`"<>\^`{|}`) as %XX.
bool mustEscape(unsigned char c) {
  return (c <= 0x20 && c != '\r' && c != '\n') || c >= 0x7f || strchr("\"<>\\^`{|}", c);
}

std::string escapeRaw(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (mustEscape(c)) {
      out += '%';
      out += hexDigit(c >> 4, true);
      out += hexDigit(c, true);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Parts split(std::string_view s, bool escape) {
  auto take = [escape](std::string_view part) {
    return escape ? escapeRaw(part) : std::string(part);
  };
  Parts p;
  size_t end = s.find_first_of(":/?#");
  if (end != std::string_view::npos && end > 0 && s[end] == ':') {
    p.scheme = s.substr(0, end);
    s.remove_prefix(end + 1);
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    end = std::min(s.find_first_of("/?#"), s.size());
    p.authority = s.substr(0, end);
    s.remove_prefix(end);
  }
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    p.fragment = take(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  end = std::min(s.find('?'), s.size());
  p.path = take(s.substr(0, end));
  if (end < s.size()) p.query = take(s.substr(end + 1));
  return p;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  for (unsigned char c : s) {
    if (!isAlpha(c) && !isDigit(c) && !(c && strchr("+-.", c))) return false;
  }
  return true;
}

// The host and port of an authority, userinfo dropped; nothing when the
// authority does not follow the grammar.
struct HostPort {
  std::string_view host;  // brackets included for IPv6
  std::string_view port;
};

std::optional<HostPort> hostPort(std::string_view authority) {
  if (size_t at = authority.find('@'); at != std::string_view::npos) {
    if (!allowed(authority.substr(0, at), ":")) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  HostPort hp;
  size_t colon;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string inner(authority.substr(1, close - 1));
    in6_addr addr;
    // inet_pton reads up to a NUL: "[::1\0x]" would pass as ::1.
    if (inner.find('\0') != std::string::npos || inet_pton(AF_INET6, inner.c_str(), &addr) != 1) {
      return std::nullopt;
    }
    hp.host = authority.substr(0, close + 1);
    colon = close + 1;
    if (colon < authority.size() && authority[colon] != ':') return std::nullopt;
  } else {
    colon = std::min(authority.find(':'), authority.size());
    hp.host = authority.substr(0, colon);
    if (!allowed(hp.host, "")) return std::nullopt;
  }
  if (colon < authority.size()) hp.port = authority.substr(colon + 1);
  for (unsigned char c : hp.port) {
    if (!isDigit(c)) return std::nullopt;
  }
  return hp;
}

std::optional<Parts> parse(std::string_view s, bool escape) {
  Parts p = split(s, escape);
  if (p.scheme && !validScheme(*p.scheme)) return std::nullopt;
  if (p.authority && !hostPort(*p.authority)) return std::nullopt;
  if (!allowed(p.path, ":@/")) return std::nullopt;
  for (const std::optional<std::string>* part : {&p.query, &p.fragment}) {
    if (*part && !allowed(**part, ":@/?")) return std::nullopt;
  }
  // A relative path's first segment may not hold a colon: it would read as a scheme.
  if (!p.scheme && !p.authority &&
      p.path.substr(0, p.path.find('/')).find(':') != std::string::npos) {
    return std::nullopt;
  }
  return p;
}

// RFC 3986's remove_dot_segments.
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

// RFC 3986 section 5.2.2, the strict form.
Parts resolve(const Parts& base, const Parts& ref) {
  Parts t;
  if (ref.scheme) {
    t = ref;
    t.path = removeDotSegments(ref.path);
    return t;
  }
  t.scheme = base.scheme;
  if (ref.authority) {
    t.authority = ref.authority;
    t.path = removeDotSegments(ref.path);
    t.query = ref.query;
    return t;
  }
  t.authority = base.authority;
  if (ref.path.empty()) {
    t.path = base.path;
    t.query = ref.query ? ref.query : base.query;
    return t;
  }
  if (ref.path.starts_with('/')) {
    t.path = removeDotSegments(ref.path);
  } else if (base.authority && base.path.empty()) {
    t.path = removeDotSegments("/" + ref.path);
  } else {
    size_t slash = base.path.rfind('/');
    std::string merged = slash == std::string::npos ? "" : base.path.substr(0, slash + 1);
    t.path = removeDotSegments(merged + ref.path);
  }
  t.query = ref.query;
  return t;
}

TargetResult failure(std::string_view url, std::string cause) {
  TargetResult r;
  r.target.url = url;
  r.err = Error(std::move(cause));
  return r;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(isAlpha(c) ? c | 0x20 : c);
  return out;
}

// Rebuilt from the parts, so that the URL names exactly what is sent: no
// userinfo, no fragment, dot segments removed.
TargetResult fromParts(std::string_view text, const Parts& p) {
  std::string scheme = lower(p.scheme.value_or(""));
  if (scheme != "http") return failure(text, "unsupported protocol scheme " + quoted(scheme));
  std::optional<HostPort> hp = p.authority ? hostPort(*p.authority) : std::nullopt;
  if (!hp || hp->host.empty()) return failure(text, "no host in request URL");
  TargetResult r;
  if (!hp->port.empty()) {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(hp->port.data(), hp->port.data() + hp->port.size(), n);
    if (ec != std::errc() || n > 65535) return failure(text, "invalid port " + quoted(hp->port));
    r.target.port = static_cast<uint16_t>(n);
  }
  std::string_view host = hp->host;
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  r.target.host = host;
  r.target.hostHeader =
      std::string(hp->host) + (hp->port.empty() ? "" : ":" + std::string(hp->port));
  r.target.target =
      (p.path.empty() ? "/" : removeDotSegments(p.path)) + (p.query ? "?" + *p.query : "");
  r.target.url = "http://" + r.target.hostHeader + r.target.target;
  return r;
}

// A dotted-quad IPv4 literal as RFC 3986 writes one: no leading zeros.
bool isIpv4Literal(std::string_view s, unsigned& first) {
  for (int i = 0; i < 4; ++i) {
    size_t end = std::min(s.find('.'), s.size());
    std::string_view octet = s.substr(0, end);
    unsigned n = 0;
    auto [stop, ec] = std::from_chars(octet.data(), octet.data() + octet.size(), n);
    if (octet.empty() || ec != std::errc() || stop != octet.data() + octet.size() || n > 255 ||
        (octet.size() > 1 && octet[0] == '0')) {
      return false;
    }
    if (i == 0) first = n;
    if ((i < 3) != (end < s.size())) return false;
    s.remove_prefix(std::min(end + 1, s.size()));
  }
  return true;
}

}  // namespace

TargetResult parseHttpUrl(std::string_view url) {
  std::optional<Parts> p = parse(url, false);
  if (!p) return failure(url, "invalid URL " + quoted(url));
  return fromParts(url, *p);
}

TargetResult resolveLocation(std::string_view base, std::string_view location) {
  std::optional<Parts> b = parse(base, false);
  std::optional<Parts> ref = parse(location, true);
  if (!b || !ref) return failure(base, "failed to parse Location header " + quoted(location));
  return fromParts(base, resolve(*b, *ref));
}

std::vector<std::string> loopbackAddresses(const HttpTarget& to) {
  unsigned first = 0;
  if (isIpv4Literal(to.host, first)) {
    if (first == 127) return {to.host};
    return {};
  }
  in6_addr addr;
  if (inet_pton(AF_INET6, to.host.c_str(), &addr) == 1) {
    if (memcmp(&addr, &in6addr_loopback, sizeof addr) == 0) return {to.host};
    return {};
  }
  std::string name = lower(to.host);
  if (name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"))) {
    return {"127.0.0.1", "::1"};
  }
  return {};
}

}  // namespace preflight
