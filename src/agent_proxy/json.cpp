/*
 * Builds compact JSON by appending to a string, and encodes bytes as base64. Each JsonObject adder
 * calls key for the separator, name and colon, then appends its value and returns the object for
 * chaining. The buffer never holds the closing brace, so str may be called early and members added
 * afterwards. Repeated names are written again, not merged.
 */
#include "agent_proxy/json.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace preflight {

namespace {

// Writes four digits, highest first, so `c` must be below 0x10000; no surrogate pairs are made.
void escapeUnicode(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hexDigit(c >> shift);
}

}  // namespace

std::string jsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    size_t len;
    char32_t c = decodeUtf8(text, len);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        escapeUnicode(out, c);
        break;
      // Distinct from a real U+FFFD in the input, which takes the default branch and is copied.
      case kInvalidRune:
        escapeUnicode(out, 0xFFFD);
        break;
      default:
        if (c < 0x20) {
          escapeUnicode(out, c);
        } else {
          // Copies the original bytes, so valid UTF-8 is not re-encoded.
          out.append(text.substr(0, len));
        }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Going through unsigned char keeps bytes from 0x80 up from sign-extending over their
    // neighbours' bits.
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  // The last one or two bytes: their sextets, then "=" for each missing byte.
  size_t left = bytes.size() - i;
  if (left > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    // For "f", v is 0x660000: the top sextets are 25 and 32, giving "Zg", and "==" follows.
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void JsonObject::key(std::string_view k) {
  // The buffer starts as "{", so a size above 1 means a member precedes this one.
  if (out_.size() > 1) out_ += ',';
  out_ += jsonQuote(k);
  out_ += ':';
}

JsonObject& JsonObject::text(std::string_view k, std::string_view value) {
  key(k);
  out_ += jsonQuote(value);
  return *this;
}

JsonObject& JsonObject::integer(std::string_view k, int64_t value) {
  key(k);
  out_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::object(std::string_view k, const JsonObject& value) {
  key(k);
  // Embeds a snapshot: members added to `value` later do not appear here.
  out_ += value.str();
  return *this;
}

}  // namespace preflight
