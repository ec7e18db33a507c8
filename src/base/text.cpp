#include "base/text.h"

#include <cstdint>

#include "base/hex.h"
#include "base/utf8.h"

namespace preflight {

std::string expand(std::string_view format, std::initializer_list<Arg> args) {
  std::string out;
  out.reserve(format.size() + 64);
  auto next = args.begin();
  // The text between the verbs goes in a span at a time: every line of the
  // log passes here, so a character at a time shows in a run's count.
  for (size_t verb; (verb = format.find("%v")) != std::string_view::npos;) {
    out.append(format.substr(0, verb));
    out += next != args.end() ? (next++)->text() : std::string_view("%!v(MISSING)");
    format.remove_prefix(verb + 2);
  }
  out.append(format);
  return out;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hexDigit(c >> 4);
      out += hexDigit(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

// The Unicode White_Space set.
bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the valid UTF-8 sequence that ends `s` and is white space, or 0.
size_t trailingSpace(std::string_view s) {
  for (size_t n = 1; n <= 4 && n <= s.size(); ++n) {
    uint8_t byte = static_cast<uint8_t>(s[s.size() - n]);
    if ((byte & 0xC0) == 0x80) continue;
    size_t len;
    char32_t c = decodeUtf8(s.substr(s.size() - n), len);
    return c != kInvalidRune && len == n && isSpace(c) ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  for (size_t len; !s.empty();) {
    char32_t c = decodeUtf8(s, len);
    if (c == kInvalidRune || !isSpace(c)) break;
    s.remove_prefix(len);
  }
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

}  // namespace preflight
