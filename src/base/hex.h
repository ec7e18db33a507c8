// Hexadecimal digits, for digests, escapes and addresses alike.
#pragma once

#include <cstddef>
#include <string>

namespace preflight {

inline constexpr char hexDigits[] = "0123456789abcdef";

// The digit for the low four bits of `v`; upper case where a format asks for
// it (percent-encoding).
constexpr char hexDigit(unsigned v, bool upper = false) {
  char c = hexDigits[v & 15];
  return upper && c > '9' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Two lowercase digits a byte, high half first, into `out` (2 * n chars):
// no allocation, for the fault guard.
inline void hexInto(char* out, const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = hexDigit(bytes[i] >> 4);
    out[2 * i + 1] = hexDigit(bytes[i]);
  }
}

// The same as a string.
inline std::string hexOf(const unsigned char* bytes, size_t n) {
  std::string out(2 * n, '\0');
  hexInto(out.data(), bytes, n);
  return out;
}

}  // namespace preflight
