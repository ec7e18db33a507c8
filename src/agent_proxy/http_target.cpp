#include "agent_proxy/http_target.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "agent_proxy/ascii.h"
#include "base/hex.h"
#include "base/text.h"

namespace preflight {

using ascii::isAlpha;
using ascii::isDigit;
using ascii::isHexDigit;
using ascii::lower;

namespace {

// A URI reference split into its five parts (RFC 3986 appendix B); a part
// that is absent differs from one that is present and empty.
struct Parts {
  std::optional<std::string> scheme, authority;
  std::string path;
  std::optional<std::string> query, fragment;
};

// strchr would match NUL against a set's terminator: a NUL is in no set.
bool isUnreserved(unsigned char c) {
  return isAlpha(c) || isDigit(c) || (c && strchr("-._~", c));
}
bool isSubDelim(unsigned char c) {
  return c && strchr("!$&'()*+,;=", c);
}

// What is wrong with byte `c` of a URL's `part`.
std::string badByte(unsigned char c, std::string_view part) {
  if (c < 0x20 || c == 0x7f) return "invalid control character in URL";
  // Alone, a byte of a UTF-8 sequence is no text: it shows as \xHH.
  return "invalid character " + quoted(std::string_view(reinterpret_cast<char*>(&c), 1)) + " in " +
         std::string(part);
}

// Why `s`, the URL's `part`, holds a byte that is not in `extra`,
// unreserved, a sub-delimiter or part of a well-formed percent escape; no
// error when it holds none.
Error badPart(std::string_view s, const char* extra, std::string_view part) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) {
        return Error("invalid URL escape " + quoted(s.substr(i, 3)));
      }
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && !(c && strchr(extra, c))) {
      return Error(badByte(c, part));
    }
  }
  return Error();
}

// Space, every byte from 0x80 and the printable characters a URI may not
// hold but servers do send (`"<>\^`{|}`) as %XX; controls never get here.
bool mustEscape(unsigned char c) {
  return c == ' ' || c >= 0x80 || strchr("\"<>\\^`{|}", c);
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

// A scheme's first byte is a letter; one that is not makes the whole a
// relative path whose first segment holds a colon.
Error badScheme(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return Error(badByte(c, "scheme"));
    if (!isAlpha(c) && (i == 0 || !(isDigit(c) || (c && strchr("+-.", c))))) {
      return Error("first path segment in URL cannot contain colon");
    }
  }
  return s.empty() ? Error("missing protocol scheme") : Error();
}

// The host and port of an authority, userinfo dropped, or why the authority
// does not follow the grammar.
struct HostPort {
  std::string_view host;  // brackets included for IPv6
  std::string_view port;
  Error err;
};

HostPort hostPort(std::string_view authority) {
  HostPort hp;
  if (size_t at = authority.find('@'); at != std::string_view::npos) {
    if ((hp.err = badPart(authority.substr(0, at), ":", "userinfo"))) return hp;
    authority.remove_prefix(at + 1);
  }
  size_t colon;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      hp.err = Error("missing ']' in host");
      return hp;
    }
    std::string inner(authority.substr(1, close - 1));
    in6_addr addr;
    // inet_pton reads up to a NUL: "[::1\0x]" would pass as ::1.
    if (size_t nul = inner.find('\0'); nul != std::string::npos) {
      hp.err = Error(badByte(0, "host"));
      return hp;
    }
    if (inet_pton(AF_INET6, inner.c_str(), &addr) != 1) {
      hp.err = Error("invalid IPv6 address " + quoted(inner) + " in host");
      return hp;
    }
    hp.host = authority.substr(0, close + 1);
    colon = close + 1;
  } else {
    colon = std::min(authority.find(':'), authority.size());
    hp.host = authority.substr(0, colon);
    if ((hp.err = badPart(hp.host, "", "host name"))) return hp;
  }
  std::string_view rest = authority.substr(colon);
  bool digits = rest.empty() || rest[0] == ':';
  for (unsigned char c : rest.substr(std::min<size_t>(1, rest.size())))
    digits = digits && isDigit(c);
  if (!digits) {
    hp.err = Error("invalid port " + quoted(rest) + " after host");
    return hp;
  }
  if (!rest.empty()) hp.port = rest.substr(1);
  return hp;
}

struct Parsed {
  Parts parts;
  Error err;  // the cause, as `parse "URL": CAUSE` tells it
};

Parsed parse(std::string_view s, bool escape) {
  Parsed r;
  // A control byte (a tab, a line break, DEL) is no URL byte anywhere: a
  // Location that holds one is refused, not escaped into a guess.
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  if (auto at = std::find_if(s.begin(), s.end(), control); at != s.end()) {
    r.err = Error(badByte(static_cast<unsigned char>(*at), "URL"));
    return r;
  }
  Parts& p = r.parts;
  p = split(s, escape);
  if (p.scheme && (r.err = badScheme(*p.scheme))) return r;
  if (p.authority && (r.err = hostPort(*p.authority).err)) return r;
  if ((r.err = badPart(p.path, ":@/", "path"))) return r;
  if (p.query && (r.err = badPart(*p.query, ":@/?", "query"))) return r;
  if (p.fragment && (r.err = badPart(*p.fragment, ":@/?", "fragment"))) return r;
  // A relative path's first segment may not hold a colon: it would read as a scheme.
  if (!p.scheme && !p.authority &&
      p.path.substr(0, p.path.find('/')).find(':') != std::string::npos) {
    r.err = Error("first path segment in URL cannot contain colon");
  }
  return r;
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

// The addresses of this host `host` names: see HttpTarget::addresses.
LoopbackAddresses loopbackOf(const std::string& host) {
  LoopbackAddresses out;
  LoopbackAddress& a = out.at[0];
  unsigned first = 0;
  if (isIpv4Literal(host, first)) {
    a.family = AF_INET;
    inet_pton(AF_INET, host.c_str(), a.bytes);
    out.count = first == 127;
  } else if (inet_pton(AF_INET6, host.c_str(), a.bytes) == 1) {
    a.family = AF_INET6;
    out.count = memcmp(a.bytes, &in6addr_loopback, sizeof in6addr_loopback) == 0;
  } else if (std::string name = lower(host);
             name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"))) {
    out.at[0] = {AF_INET, {127, 0, 0, 1}};
    out.at[1] = {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    out.count = 2;
  }
  return out;
}

// Rebuilt from the parts, so that the URL names exactly what is sent: no
// userinfo, no fragment, dot segments removed.
TargetResult fromParts(std::string_view text, const Parts& p) {
  std::string scheme = lower(p.scheme.value_or(""));
  if (scheme != "http") return failure(text, "unsupported protocol scheme " + quoted(scheme));
  std::optional<HostPort> hp;
  if (p.authority) hp = hostPort(*p.authority);
  if (!hp || hp->err || hp->host.empty()) return failure(text, "no host in request URL");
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
  r.target.addresses = loopbackOf(r.target.host);
  return r;
}

}  // namespace

TargetResult parseHttpUrl(std::string_view url) {
  Parsed p = parse(url, false);
  if (p.err) return failure(url, "invalid URL " + quoted(url));
  return fromParts(url, p.parts);
}

TargetResult resolveLocation(std::string_view base, std::string_view location) {
  Parsed b = parse(base, false);
  if (b.err) return failure(base, "invalid URL " + quoted(base));
  Parsed ref = parse(location, true);
  if (ref.err) {
    return failure(base, "failed to parse Location header " + quoted(location) + ": parse " +
                             quoted(location) + ": " + ref.err.text());
  }
  return fromParts(base, resolve(b.parts, ref.parts));
}

// By hand rather than with inet_ntop, which formats with snprintf: that
// would bring the C library's printf, its float formatting and, on a
// soft-float target, the float arithmetic into the binary, for a few
// numbers. The same text as inet_ntop's: dotted decimal; groups in
// lowercase hex, the longest run of two or more zero groups (the first of
// equal ones) written "::" (RFC 5952); only the forms with an IPv4 tail
// (::ffff:127.0.0.1), which no loopback address has, are left out.
std::string addressText(const LoopbackAddress& address) {
  const unsigned char* b = address.bytes;
  if (address.family == AF_INET) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
  }
  if (address.family != AF_INET6) return "";
  unsigned group[8];
  for (int i = 0; i < 8; ++i) group[i] = b[2 * i] << 8 | b[2 * i + 1];
  int run = -1, runLength = 1;
  for (int i = 0, j = 0; i < 8; i = j + 1) {
    for (j = i; j < 8 && group[j] == 0; ++j) {
    }
    if (j - i > runLength) run = i, runLength = j - i;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == run) {
      text += "::";
      i += runLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    char hex[4];
    text.append(hex, std::to_chars(hex, hex + sizeof hex, group[i], 16).ptr);
  }
  return text;
}

}  // namespace preflight
