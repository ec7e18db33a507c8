/*
 * The lead byte sets the sequence length and smallest allowed value; continuation bytes add six
 * bits each before the final range check.
 */
#include "base/utf8.h"

#include <cstdint>

namespace preflight {

char32_t decodeUtf8(std::string_view s, size_t& len) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  // Failures keep this 1, even on empty input, where no byte can be stepped over.
  len = 1;
  if (s.empty()) return kInvalidRune;
  uint8_t lead = byte(0);
  if (lead < 0x80) return lead;
  size_t n;
  char32_t c, min;
  if ((lead & 0xE0) == 0xC0) {
    n = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return kInvalidRune;
  }
  if (s.size() < n) return kInvalidRune;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kInvalidRune;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // C0 80 gives 0, below its `min` of 0x80: overlong.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kInvalidRune;
  len = n;
  return c;
}

}  // namespace preflight
