/*
 * Runs gunzip() on whole, joined, cut and damaged streams, comparing one string that holds either
 * the decoded text or the error.
 */
#include "agent_proxy/gzip.h"

#include <gtest/gtest.h>

#include "support/gzip_encode.h"

namespace preflight {
namespace {

std::string describe(const Decoded& d) {
  return d.err ? "error: " + d.err.text() : d.data;
}

TEST(Gunzip, Table) {
  std::string hello = testkit::gzipped("hello\nworld");
  // Decodes to 9437184 bytes, past the 8388608 its case allows.
  std::string bomb = testkit::gzipped(std::string(9 << 20, 'a'));
  std::string corrupt = hello;
  corrupt[12] ^= 0x55;
  struct Case {
    std::string name, in;
    size_t limit;
    std::string want;
  } cases[] = {
      {"plain", hello, 100, "hello\nworld"},
      {"empty payload", testkit::gzipped(""), 100, ""},
      {"two members", hello + testkit::gzipped("!"), 100, "hello\nworld!"},
      {"exactly the limit", hello, 11, "hello\nworld"},
      {"past the limit", hello, 10, "error: gzip: decoded body exceeds 10 bytes"},
      {"bomb", bomb, 8 << 20, "error: gzip: decoded body exceeds 8388608 bytes"},
      {"truncated", hello.substr(0, hello.size() - 4), 100, "error: gzip: unexpected EOF"},
      {"empty", "", 100, "error: gzip: unexpected EOF"},
      {"not gzip", "hello", 100, "error: gzip: incorrect header check"},
      {"trailing garbage", hello + "xx", 100, "error: gzip: incorrect header check"},
  };
  // The truncated case loses half of the eight-byte gzip trailer, so all the text decodes and only
  // finish() reports the loss.
  for (const Case& c : cases) EXPECT_EQ(describe(gunzip(c.in, c.limit)), c.want) << c.name;
  // Checks only that an error comes, as zlib's wording depends on how the changed bits read.
  EXPECT_TRUE(gunzip(corrupt, 100).err) << "corrupt deflate data";
}

}  // namespace
}  // namespace preflight
