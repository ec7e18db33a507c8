#include "agent_proxy/http_head.h"

#include <limits>

#include "agent_proxy/ascii.h"
#include "base/text.h"

namespace preflight {

namespace http {

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isText(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
  }
  return true;
}

std::string_view withoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace http

using ascii::iequals;
using ascii::isDigit;
using http::isText;
using http::trimOws;
using http::withoutCr;

namespace {

constexpr size_t kNone = LineScan::kNone;

// What can be wrong with a head; malformed() holds the words.
enum class Bad { none, version, status, reason, field, value, length, coding };

Error malformed(Bad bad) {
  static constexpr const char* kWhat[] = {
      "",          "bad version", "bad status",         "bad reason",
      "bad field", "bad value",   "bad Content-Length", "bad Transfer-Encoding",
  };
  if (bad == Bad::none) return Error();
  return Error(std::string("malformed HTTP response: ") + kWhat[static_cast<int>(bad)]);
}

bool isTokenByte(char c) {
  return isDigit(c) || ascii::isAlpha(c) ||
         (c && std::string_view("!#$%&'*+-.^_`|~").find(c) != kNone);
}

bool isName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!isTokenByte(c)) return false;
  }
  return true;
}

// Appends the transfer codings of one Transfer-Encoding value to `codings`:
// a list whose empty elements count for nothing (RFC 9110 5.6.1), nor does
// identity, which changes nothing wherever it stands. Several fields read
// as the one list they make (RFC 9110 5.3).
void appendCodings(std::string_view list, std::vector<std::string>& codings) {
  while (!list.empty()) {
    size_t comma = std::min(list.find(','), list.size());
    std::string_view coding = trimOws(list.substr(0, comma));
    list.remove_prefix(std::min(comma + 1, list.size()));
    if (!coding.empty() && !iequals(coding, "identity")) codings.emplace_back(coding);
  }
}

// A Content-Length value: digits, or a list of the same digits repeated
// (RFC 9110 8.6); none for anything else.
std::optional<uint64_t> parseLength(std::string_view list) {
  std::optional<uint64_t> seen;
  while (true) {
    size_t comma = std::min(list.find(','), list.size());
    std::string_view digits = trimOws(list.substr(0, comma));
    if (digits.empty()) return std::nullopt;
    // Every value up to the largest that fits reads as itself, for the
    // body limit to refuse; only one past that is no length at all.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t n = 0;
    for (char c : digits) {
      if (!isDigit(c)) return std::nullopt;
      auto digit = static_cast<uint64_t>(c - '0');
      if (n > (kMax - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
    }
    if (seen && *seen != n) return std::nullopt;
    seen = n;
    if (comma == list.size()) return seen;
    list.remove_prefix(comma + 1);
  }
}

// Takes one field into `head`.
Bad takeField(std::string_view name, std::string_view value, Head& head) {
  if (!isText(value)) return Bad::value;
  if (iequals(name, "content-length")) {
    std::optional<uint64_t> n = parseLength(value);
    if (!n || (head.length && *head.length != *n)) return Bad::length;
    head.length = n;
  } else if (iequals(name, "transfer-encoding")) {
    appendCodings(value, head.codings);
  } else if (iequals(name, "content-encoding")) {
    if (!head.encoded) head.gzip = iequals(value, "gzip");
    head.encoded = true;
  } else if (iequals(name, "location")) {
    if (!head.location) head.location = std::string(value);
  }
  return Bad::none;
}

// "HTTP/1.D CODE REASON": any HTTP/1.x reads as 1.1 (RFC 9110 2.5), the
// reason may be absent.
Bad takeStatusLine(std::string_view line, Head& head) {
  if (line.size() < 9 || !line.starts_with("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ') {
    return Bad::version;
  }
  if (line.size() < 12 || !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]) ||
      (line.size() > 12 && line[12] != ' ')) {
    return Bad::status;
  }
  if (!isText(line.substr(std::min<size_t>(line.size(), 13)))) return Bad::reason;
  head.status =
      static_cast<unsigned>((line[9] - '0') * 100 + (line[10] - '0') * 10 + line[11] - '0');
  return Bad::none;
}

// Reads a whole head into `head`.
Bad takeHead(std::string_view text, Head& head) {
  std::string_view name;
  std::string value;  // of the field being read, lines folded onto it joined
  bool first = true;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = withoutCr(text.substr(0, lf));
    text.remove_prefix(std::min(lf, text.size() - 1) + 1);
    if (first) {
      if (Bad bad = takeStatusLine(line, head); bad != Bad::none) return bad;
      first = false;
      continue;
    }
    // A line folded onto the one before is part of its value (RFC 9112 5.2).
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (name.empty()) return Bad::field;
      value.append(" ").append(trimOws(line));
      continue;
    }
    if (!name.empty()) {
      if (Bad bad = takeField(name, trimOws(value), head); bad != Bad::none) return bad;
    }
    if (line.empty()) break;
    size_t colon = line.find(':');
    name = line.substr(0, colon);
    if (colon == kNone || !isName(name)) return Bad::field;
    value.assign(line.substr(colon + 1));
  }
  return !head.codings.empty() && head.length ? Bad::coding : Bad::none;
}

}  // namespace

size_t LineScan::nextLineEnd(std::string_view s) {
  size_t lf = s.find('\n', scanned_);
  scanned_ = lf == kNone ? s.size() : lf + 1;
  return lf == kNone ? kNone : lf + 1;
}

size_t LineScan::headEnd(std::string_view s) {
  for (size_t end; (end = nextLineEnd(s)) != kNone; lineStart_ = end) {
    if (withoutCr(s.substr(lineStart_, end - 1 - lineStart_)).empty()) return end;
  }
  return kNone;
}

Error badStart(std::string_view start) {
  constexpr std::string_view kPattern = "HTTP/1.D ";
  for (size_t i = 0; i < std::min(start.size(), kPattern.size()); ++i) {
    if (kPattern[i] == 'D' ? !isDigit(start[i]) : start[i] != kPattern[i]) {
      return malformed(Bad::version);
    }
  }
  size_t lf = start.find('\n');
  Head ignored;
  return lf == kNone ? Error() : malformed(takeStatusLine(withoutCr(start.substr(0, lf)), ignored));
}

HeadResult parseHead(std::string_view text) {
  HeadResult r;
  r.err = malformed(takeHead(text, r.head));
  return r;
}

Error unsupportedCoding(const Head& head) {
  const std::vector<std::string>& codings = head.codings;
  if (codings.empty() || (codings.size() == 1 && iequals(codings[0], "chunked"))) return Error();
  // A repeated chunked is named "chunked".
  std::string_view coding = "chunked";
  for (const std::string& c : codings) {
    if (!iequals(c, "chunked")) {
      coding = c;
      break;
    }
  }
  return Error("unsupported transfer encoding: " + quoted(coding));
}

}  // namespace preflight
