// zlib's two checksums, CRC-32 (which a gzip member ends with) and Adler-32,
// in their plain byte-at-a-time form. zlib's own are built for speed with
// 12 KB of tables; an answer is at most 8 MiB, read once, so these take
// their place in the link: the decoder's calls resolve here and zlib's
// objects for them are never linked.
#include <zlib.h>

#include <array>
#include <cstdint>

namespace {

// The table of the reflected polynomial 0xEDB88320, made by the compiler.
constexpr std::array<uint32_t, 256> crcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

}  // namespace

extern "C" {

uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  if (buf == Z_NULL) return 0;  // the initial value, as zlib gives it
  uint32_t c = static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
  for (uInt i = 0; i < len; ++i) c = crcTable[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uLong adler32(uLong adler, const Bytef* buf, uInt len) {
  if (buf == Z_NULL) return 1;  // the initial value, as zlib gives it
  constexpr uint32_t kBase = 65521;
  uint32_t a = adler & 0xFFFF, b = (adler >> 16) & 0xFFFF;
  for (uInt i = 0; i < len; ++i) {
    a = (a + buf[i]) % kBase;
    b = (b + a) % kBase;
  }
  return b << 16 | a;
}

}  // extern "C"
