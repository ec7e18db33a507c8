#include "agent_proxy/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace preflight {
namespace {

std::string gzip(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string describe(const Decoded& d) { return d.err ? "error: " + d.err.text() : d.data; }

TEST(Gunzip, Table) {
  std::string hello = gzip("hello\nworld");
  std::string bomb = gzip(std::string(9 << 20, 'a'));
  std::string corrupt = hello;
  corrupt[12] ^= 0x55;
  struct Case {
    std::string name, in;
    size_t limit;
    std::string want;
  } cases[] = {
      {"plain", hello, 100, "hello\nworld"},
      {"empty payload", gzip(""), 100, ""},
      {"two members", hello + gzip("!"), 100, "hello\nworld!"},
      {"exactly the limit", hello, 11, "hello\nworld"},
      {"past the limit", hello, 10, "error: gzip: decoded body exceeds 10 bytes"},
      {"bomb", bomb, 8 << 20, "error: gzip: decoded body exceeds 8388608 bytes"},
      {"truncated", hello.substr(0, hello.size() - 4), 100, "error: gzip: unexpected EOF"},
      {"empty", "", 100, "error: gzip: unexpected EOF"},
      {"not gzip", "hello", 100, "error: gzip: incorrect header check"},
      {"trailing garbage", hello + "xx", 100, "error: gzip: incorrect header check"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(gunzip(c.in, c.limit)), c.want) << c.name;
  EXPECT_TRUE(gunzip(corrupt, 100).err) << "corrupt deflate data";
}

}  // namespace
}  // namespace preflight
