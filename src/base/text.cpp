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

namespace {

// Characters that show nothing or act on the text around them: the C1
// controls, the soft hyphen, the zero-width and bidirectional format
// characters (a viewer that reorders a line on them would show a peer's
// text out of order), the line and paragraph separators, the byte-order
// mark and the interlinear annotation marks.
bool isHidden(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x061C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

// The two-character escape of a control byte that has one, or null.
const char* namedEscape(char32_t c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

// `prefix` and `v` in `digits` lowercase hexadecimal digits.
void appendHex(std::string& out, std::string_view prefix, uint32_t v, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hexDigit(v >> shift);
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    size_t len;
    char32_t c = decodeUtf8(s, len);
    std::string_view bytes = s.substr(0, len);
    s.remove_prefix(len);
    if (c == kInvalidRune) {
      appendHex(out, "\\x", static_cast<uint8_t>(bytes[0]), 2);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (const char* named = namedEscape(c)) {
      out += named;
    } else if (c < 0x20 || c == 0x7f) {
      appendHex(out, "\\x", c, 2);
    } else if (isHidden(c)) {
      appendHex(out, "\\u", c, 4);
    } else {
      out += bytes;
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
