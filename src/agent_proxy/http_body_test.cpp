#include "agent_proxy/http_body.h"

#include <gtest/gtest.h>

#include "support/gzip_encode.h"

namespace preflight {
namespace {

constexpr size_t kLimit = 64;
constexpr size_t kLineLimit = 16;

struct Outcome {
  std::string text;  // the body, or "error: " and the error
  size_t given = 0;  // bytes handed over by then
};

// Feeds `bytes` to a body framed by `head` in pieces of `piece` bytes, as a
// connection would, and ends the stream after the last.
Outcome read(const Head& head, std::string_view bytes, size_t piece) {
  Body body(head, kLimit, kLineLimit);
  std::string pending;
  Outcome out;
  Error err;
  while (!err && !body.done()) {
    size_t taken = 0;
    err = body.feed(pending, taken);
    pending.erase(0, taken);
    if (err || body.done()) break;
    if (out.given == bytes.size()) {
      err = body.end();
      continue;
    }
    size_t n = std::min(piece, bytes.size() - out.given);
    pending.append(bytes.substr(out.given, n));
    out.given += n;
  }
  if (!err) err = body.finish();
  out.text = err ? "error: " + err.text() : body.take();
  return out;
}

Head framed(std::optional<uint64_t> length, bool chunked = false, unsigned status = 200) {
  Head h;
  h.status = status;
  h.length = length;
  if (chunked) h.codings = {"chunked"};
  return h;
}

// Every framing gives the same outcome however its bytes are cut.
TEST(Body, FramingsInEveryPieceSize) {
  const std::string sixtyFive(65, 'x');
  struct Case {
    std::string name;
    Head head;
    std::string bytes, want;
  } cases[] = {
      {"length", framed(5), "helloEXTRA", "hello"},
      {"length cut short", framed(5), "hel", "error: unexpected EOF"},
      {"zero length", framed(0), "x", ""},
      {"to the close", framed(std::nullopt), "all of it", "all of it"},
      {"no body for 204", framed(5, false, 204), "hello", ""},
      {"length past the limit", framed(65), sixtyFive, "error: response body exceeds 64 bytes"},
      {"to the close past the limit", framed(std::nullopt), sixtyFive,
       "error: response body exceeds 64 bytes"},
      {"chunked", framed(std::nullopt, true), "3;a=b\r\nabc\n2\r\nde\r\n0\r\nT: v\r\n\r\nX",
       "abcde"},
      {"chunk past the limit", framed(std::nullopt, true), "41\r\n" + sixtyFive,
       "error: response body exceeds 64 bytes"},
      {"chunk size none", framed(std::nullopt, true), "x\r\n",
       "error: malformed response body: bad chunk"},
      {"chunk without its line end", framed(std::nullopt, true), "1\r\nab\r\n",
       "error: malformed response body: bad chunk"},
      {"trailer past its limit", framed(std::nullopt, true), "0\r\n123456789\r\n123456789\r\n\r\n",
       "error: malformed response body: bad chunk"},
      {"chunked cut short", framed(std::nullopt, true), "3\r\nab", "error: unexpected EOF"},
      {"chunked without its end", framed(std::nullopt, true), "0\r\n", "error: unexpected EOF"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(2), size_t(7), c.bytes.size() + 1}) {
      EXPECT_EQ(read(c.head, c.bytes, piece).text, c.want) << c.name << ", pieces of " << piece;
    }
  }
}

// A line longer than its limit is refused as soon as that shows, not once
// a peer that never ends it has sent all it likes.
TEST(Body, LongChunkLineRefusedAtItsLimit) {
  Outcome o = read(framed(std::nullopt, true), std::string(1000, '1'), 1);
  EXPECT_EQ(o.text, "error: malformed response body: bad chunk");
  EXPECT_EQ(o.given, kLineLimit + 2);
}

TEST(Body, GzipDecodedInEveryPieceSize) {
  Head head = framed(std::nullopt, true);
  head.gzip = true;
  std::string coded = testkit::gzipped("decoded");
  char size[16];
  snprintf(size, sizeof size, "%zx\r\n", coded.size());
  std::string bytes = size + coded + "\r\n0\r\n\r\n";
  for (size_t piece : {size_t(1), size_t(5), bytes.size()}) {
    EXPECT_EQ(read(head, bytes, piece).text, "decoded") << piece;
  }
}

}  // namespace
}  // namespace preflight
