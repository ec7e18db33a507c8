// ASCII character classes and case folding for protocol text: field names,
// codings, schemes and host names compare without regard to ASCII case,
// and no locale may change what a byte is.
#pragma once

#include <string>
#include <string_view>

namespace preflight::ascii {

inline bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

inline bool isAlpha(unsigned char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

inline bool isHexDigit(unsigned char c) {
  return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

inline char lower(char c) {
  return isAlpha(static_cast<unsigned char>(c)) ? static_cast<char>(c | 0x20) : c;
}

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace preflight::ascii
