// Strict UTF-8 decoding, for trimming white space and for the JSON writer.
#pragma once

#include <string_view>

namespace preflight {

inline constexpr char32_t kInvalidRune = 0xFFFFFFFF;

// Decodes the sequence at the start of `s` and sets `len` to its length.
// A byte that starts no valid sequence (a stray continuation byte, a
// truncated sequence, an overlong form, a surrogate, a value past U+10FFFF)
// gives kInvalidRune with `len` 1, so the caller can step over it.
char32_t decodeUtf8(std::string_view s, size_t& len);

}  // namespace preflight
