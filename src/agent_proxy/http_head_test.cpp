#include "agent_proxy/http_head.h"

#include <gtest/gtest.h>

namespace preflight {
namespace {

// What the exchange takes from a head, in one line, or its error.
std::string describe(const HeadResult& r) {
  if (r.err) return "error: " + r.err.text();
  const Head& h = r.head;
  std::string out = std::to_string(h.status);
  if (h.length) out += " length=" + std::to_string(*h.length);
  for (const std::string& c : h.codings) out += " coding=" + c;
  if (h.gzip) out += " gzip";
  if (h.location) out += " location=" + *h.location;
  return out;
}

TEST(ParseHead, FieldsAndFaults) {
  struct Case {
    std::string_view head, want;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", "200"},
      {"HTTP/1.0 204\n\n", "204"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n", "200 length=5"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n",
       "200 length=18446744073709551615"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, , chunked\r\n\r\n", "200 coding=chunked"},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\nContent-Encoding: br\r\n\r\n", "200 gzip"},
      {"HTTP/1.1 302 Found\r\nLocation: /a\r\nLocation: /b\r\n\r\n", "302 location=/a"},
      // A folded line is part of the value before it.
      {"HTTP/1.1 302 Found\r\nLocation: /a\r\n\t b\r\n\r\n", "302 location=/a b"},
      {"HTTP/2 200 OK\r\n\r\n", "error: malformed HTTP response: bad version"},
      {"HTTP/1.1 20 OK\r\n\r\n", "error: malformed HTTP response: bad status"},
      {"HTTP/1.1 200 O\x01K\r\n\r\n", "error: malformed HTTP response: bad reason"},
      {"HTTP/1.1 200 OK\r\n b\r\n\r\n", "error: malformed HTTP response: bad field"},
      {"HTTP/1.1 200 OK\r\nA b: c\r\n\r\n", "error: malformed HTTP response: bad field"},
      {"HTTP/1.1 200 OK\r\nA: \x7f\r\n\r\n", "error: malformed HTTP response: bad value"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n",
       "error: malformed HTTP response: bad Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
       "error: malformed HTTP response: bad Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "error: malformed HTTP response: bad Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "error: malformed HTTP response: bad Transfer-Encoding"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parseHead(c.head)), c.want) << c.head;
}

// A status line is judged from its first bytes, before the head is whole.
TEST(BadStart, RefusesAtTheFirstWrongByte) {
  struct Case {
    std::string_view start, want;
  } cases[] = {
      {"", "<nil>"},
      {"HTTP/1.", "<nil>"},
      {"HTTP/1.1 200", "<nil>"},
      {"X", "malformed HTTP response: bad version"},
      {"HTTP/1.x", "malformed HTTP response: bad version"},
      {"HTTP/1.1 2x0 OK\r\n", "malformed HTTP response: bad status"},
  };
  for (const Case& c : cases) EXPECT_EQ(badStart(c.start).text(), c.want) << c.start;
}

TEST(UnsupportedCoding, AllButOneFinalChunked) {
  struct Case {
    std::vector<std::string> codings;
    std::string_view want;
  } cases[] = {
      {{}, "<nil>"},
      {{"Chunked"}, "<nil>"},
      {{"gzip", "chunked"}, R"(unsupported transfer encoding: "gzip")"},
      {{"chunked", "chunked"}, R"(unsupported transfer encoding: "chunked")"},
  };
  for (const Case& c : cases) {
    Head head;
    head.codings = c.codings;
    EXPECT_EQ(unsupportedCoding(head).text(), c.want) << c.want;
  }
}

}  // namespace
}  // namespace preflight
