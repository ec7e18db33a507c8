#include <gtest/gtest.h>
#include <zlib.h>

#include <string_view>

namespace preflight {
namespace {

uLong crcOf(std::string_view s) {
  return crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()),
               static_cast<uInt>(s.size()));
}

uLong adlerOf(std::string_view s) {
  return adler32(adler32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()),
                 static_cast<uInt>(s.size()));
}

// The standard check values, and a sum carried across pieces as the
// decoder carries it.
TEST(Checksum, KnownValues) {
  EXPECT_EQ(crcOf(""), 0u);
  EXPECT_EQ(crcOf("123456789"), 0xCBF43926u);
  EXPECT_EQ(crcOf(std::string(100000, '\xff')), 0x68C6CEC4u);
  EXPECT_EQ(adlerOf(""), 1u);
  EXPECT_EQ(adlerOf("Wikipedia"), 0x11E60398u);
  EXPECT_EQ(adlerOf(std::string(100000, '\xff')), 0x149A302Cu);
  const Bytef* bytes = reinterpret_cast<const Bytef*>("123456789");
  EXPECT_EQ(crc32(crc32(0, bytes, 4), bytes + 4, 5), 0xCBF43926u);
}

}  // namespace
}  // namespace preflight
