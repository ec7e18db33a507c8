// An independent reading of well-formed UTF-8 (the Unicode standard's table
// of valid byte sequences), to check the program's own decoder against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace preflight::fuzz {

// Length of the well-formed sequence at the start of `s`, or 0.
inline size_t wellFormed(std::string_view s) {
  auto b = [&](size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0x100; };
  auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
  unsigned b0 = b(0);
  if (b0 <= 0x7F) return s.empty() ? 0 : 1;
  if (in(b0, 0xC2, 0xDF)) return in(b(1), 0x80, 0xBF) ? 2 : 0;
  unsigned lo1 = 0x80, hi1 = 0xBF;
  if (b0 == 0xE0) lo1 = 0xA0;
  if (b0 == 0xED) hi1 = 0x9F;
  if (in(b0, 0xE0, 0xEF)) return in(b(1), lo1, hi1) && in(b(2), 0x80, 0xBF) ? 3 : 0;
  if (b0 == 0xF0) lo1 = 0x90;
  if (b0 == 0xF4) hi1 = 0x8F;
  if (in(b0, 0xF0, 0xF4)) {
    return in(b(1), lo1, hi1) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

inline char32_t codePoint(std::string_view s, size_t len) {
  auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(s[i])); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

// `s` with every byte that starts no well-formed sequence replaced by U+FFFD.
inline std::string replaceInvalid(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    size_t n = wellFormed(s);
    out += n ? s.substr(0, n) : std::string_view("\xEF\xBF\xBD");
    s.remove_prefix(n ? n : 1);
  }
  return out;
}

}  // namespace preflight::fuzz
