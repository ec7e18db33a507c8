#include "agent_proxy/http_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>

#include "support/gzip_encode.h"
#include "support/test_agent.h"

namespace preflight {
namespace {

using namespace std::chrono_literals;
using testkit::TestAgent;

// Folds an answer into one comparable string. The error wins, so a body returned beside an error
// is not seen here; a test that cares about it has to look at `body` itself.
std::string describe(const Answer& a) {
  return a.err ? "error: " + a.err.text() : a.body;
}

// `headers` goes in verbatim just before Content-Length, so each field passed must carry its own
// CRLF. Content-Length is always the last field, and it counts the body as sent: for a gzip body
// that is the coded size.
std::string response(std::string_view statusLine, std::string_view headers, std::string_view body) {
  return std::string(statusLine) + "\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Frames the body as one chunk and the last chunk: "ab" becomes 2, ab, 0 and an empty line, each
// ended by CRLF. An empty body would yield the last chunk twice, so a caller that may have one
// writes "0\r\n\r\n" itself. The buffer holds up to 13 hex digits beside the CRLF and the
// terminator.
std::string chunked(std::string_view body) {
  char size[16];
  snprintf(size, sizeof size, "%zx\r\n", body.size());
  return size + std::string(body) + "\r\n0\r\n\r\n";
}

// The answer with the Content-Length of its last message taken out, so
// that its body is read to the close: none where the length does not frame
// exactly the bytes that follow, or other framing is at stake, as there the
// close would tell otherwise.
std::optional<std::string> byClose(const std::string& bytes) {
  size_t field = bytes.rfind("Content-Length: ");
  if (field == std::string::npos || field != bytes.find("Content-Length: ") ||
      bytes.find_first_not_of("0123456789", field + 16) != bytes.find("\r\n", field)) {
    return std::nullopt;
  }
  size_t message = bytes.rfind("HTTP/1.", field);
  size_t lineEnd = bytes.find("\r\n", field);
  size_t headEnd = bytes.find("\r\n\r\n", field);
  if (message == std::string::npos || headEnd == std::string::npos) return std::nullopt;
  std::string head = bytes.substr(message, headEnd - message);
  if (head.find("Transfer-Encoding") != std::string::npos || head.find(" 204 ") == 8 ||
      head.find(" 304 ") == 8 ||
      std::stoull(bytes.substr(field + 16)) != bytes.size() - headEnd - 4) {
    return std::nullopt;
  }
  return bytes.substr(0, field) + bytes.substr(lineEnd + 2);
}

// One way an answer's bytes may reach the exchange: the offsets at which a
// new write starts. The bytes themselves are shared by every delivery.
struct Delivery {
  // Shown in the failure message, to tell which way of cutting broke the case.
  std::string name;
  // Shared and const, because one answer may have over 300 deliveries and some answers run to a
  // megabyte.
  std::shared_ptr<const std::string> bytes;
  // Ascending offsets strictly inside the bytes. n cuts make n + 1 pieces, and an empty list means
  // one write.
  std::vector<size_t> cuts;
};

// Every byte a piece of its own through the head and the start of the body.
constexpr size_t kBytewise = 2048;
// Cut in two at every offset through the head and the start of the body.
constexpr size_t kEveryCut = 300;

using Bytes = std::shared_ptr<const std::string>;

// Cuts after each of the first kBytewise bytes; whatever follows goes out as one last piece. An
// answer of 100 bytes gets the cuts 1 to 99, one of 1 MiB gets 2048 single bytes and then the
// rest. Empty and one-byte answers get no cuts and equal the whole delivery.
void addBytewise(std::vector<Delivery>& all, std::string name, const Bytes& bytes) {
  Delivery d{std::move(name), bytes, {}};
  for (size_t i = 1; i < bytes->size() && i <= kBytewise; ++i) d.cuts.push_back(i);
  all.push_back(std::move(d));
}

// An offset at either end or past it would leave an empty piece, so it is dropped silently.
// Callers rely on this and ask for fixed offsets without comparing them with the answer's size.
void addCut(std::vector<Delivery>& all, std::string name, const Bytes& bytes, size_t at) {
  if (at > 0 && at < bytes->size()) all.push_back({std::move(name), bytes, {at}});
}

// The answer in one write, the status line alone, a byte a write, cut at
// every offset of its start, its body cut at 16 and 64 KiB, and read to the
// close where its framing allows.
std::vector<Delivery> deliveries(const std::string& answer, const std::string& want) {
  // `want` is used only to decide whether the variant ended by the close applies, so it may still
  // hold an unreplaced "%URL".
  auto bytes = std::make_shared<const std::string>(answer);
  std::vector<Delivery> all = {{"whole", bytes, {}}};
  // With no CRLF in the answer, npos + 2 wraps round to 1: an empty answer then gets no cut, and
  // one with bare LF lines gets a harmless second "cut at 1".
  addCut(all, "status line alone", bytes, answer.find("\r\n") + 2);
  addBytewise(all, "a byte a write", bytes);
  // Runs to offset 299; a shorter answer gets a cut at each inner offset and no more. This puts a
  // read boundary inside every CRLF, number and field name near the start.
  for (size_t at = 1; at < kEveryCut; ++at) addCut(all, "cut at " + std::to_string(at), bytes, at);
  // The first empty line ends the first head, so after a 1xx answer these offsets count from the
  // end of that one. Heads with bare LF lines get neither cut.
  if (size_t body = answer.find("\r\n\r\n"); body != std::string::npos) {
    addCut(all, "body cut at 16 KiB", bytes, body + 4 + (16 << 10));
    addCut(all, "body cut at 64 KiB", bytes, body + 4 + (64 << 10));
  }
  // A head refused stays refused however the body is framed; a shorter one
  // might not be.
  std::optional<std::string> close;
  // This also keeps the 20-digit Content-Length row out of byClose, where std::stoull would throw
  // on a number beyond 64 bits.
  if (!want.starts_with("error: Post")) close = byClose(answer);
  if (close) {
    auto closed = std::make_shared<const std::string>(std::move(*close));
    all.push_back({"ended by the close", closed, {}});
    addBytewise(all, "ended by the close, a byte a write", closed);
  }
  return all;
}

// `bytes`, in every delivery, give `want` ("%URL" stands for the request URL).
void expectInEveryDelivery(const std::string& name, const std::string& bytes, std::string want,
                           const ExchangeLimits& limits = {}) {
  // The agent gets one reply per delivery and postJson runs once per delivery, in the same order,
  // so each exchange meets the reply its `name` describes. That holds only while an answer causes
  // exactly one request: a row with a redirect that is followed would shift all later pairs, so
  // such answers are tested separately.
  std::vector<Delivery> all = deliveries(bytes, want);
  std::vector<TestAgent::Reply> replies;
  for (const Delivery& d : all) replies.push_back(testkit::inPieces(d.bytes, d.cuts, 200us));
  TestAgent agent(replies);
  // Only the first "%URL" is replaced. It has to wait for the agent, which supplies the port.
  if (size_t at = want.find("%URL"); at != std::string::npos) want.replace(at, 4, agent.url());
  for (const Delivery& d : all) {
    EXPECT_EQ(describe(postJson(agent.url(), "{}", limits)), want) << name << ", " << d.name;
  }
}

TEST(PostJson, RequestBytesExactly) {
  TestAgent agent({testkit::answer(response("HTTP/1.1 200 OK", "", "ok"))});
  // The body is 11 bytes, as the Content-Length below says. Its angle brackets show that the JSON
  // goes out untouched, without any HTML-style escaping.
  Answer a = postJson(agent.url(), R"({"a":"<1>"})");
  EXPECT_EQ(describe(a), "ok");
  // Fatal, since the next line indexes the list.
  ASSERT_EQ(agent.requests().size(), 1u);
  EXPECT_EQ(agent.requests()[0],
            "POST /tunnel/route HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(agent.port()) +
                "\r\n"
                "User-Agent: preflight/" PREFLIGHT_VERSION
                "\r\n"
                "Content-Length: 11\r\n"
                "Content-Type: application/json\r\n"
                "Accept-Encoding: gzip\r\n"
                "\r\n"
                R"({"a":"<1>"})");
}

TEST(PostJson, AnswersAndTheirFailures) {
  std::string gz = testkit::gzipped("{\"code\":0}\n");
  struct Case {
    std::string name, bytes, want;  // want "%URL" stands for the request URL
  } cases[] = {
      {"ok", response("HTTP/1.1 200 OK", "", "accepted\nline 2"), "accepted\nline 2"},
      {"empty", response("HTTP/1.1 200 OK", "", ""), ""},
      {"server error", response("HTTP/1.1 500 Internal Server Error", "", "broken"), "broken"},
      {"bad request", response("HTTP/1.1 400 Bad Request", "", "bad sign"), "bad sign"},
      {"gzip", response("HTTP/1.1 200 OK", "Content-Encoding: GZip\r\n", gz), "{\"code\":0}\n"},
      {"other coding", response("HTTP/1.1 200 OK", "Content-Encoding: br\r\n", "raw"), "raw"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "abc"},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nall of it", "all of it"},
      {"continue first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" +
           response("HTTP/1.1 200 OK", "", "after"),
       "after"},
      {"redirect without location", response("HTTP/1.1 302 Found", "", "moved?"), "moved?"},
      {"status 000 is final", "HTTP/1.1 000 Zero\r\nContent-Length: 4\r\n\r\nbody", "body"},
      {"status 099 is final", "HTTP/1.1 099 Low\r\n\r\nuntil close", "until close"},
      {"status 999 is final", response("HTTP/1.1 999 High", "", "high"), "high"},
      {"204 says gzip", "HTTP/1.1 204 No Content\r\nContent-Encoding: gzip\r\n\r\n", ""},
      {"304 says gzip", "HTTP/1.1 304 Not Modified\r\nContent-Encoding: gzip\r\n\r\n", ""},
      {"empty gzip by length", response("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n", ""), ""},
      {"empty gzip by close", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", ""},
      {"no answer", "", "error: Post \"%URL\": EOF"},
      {"garbage", "SSH-2.0-OpenSSH\r\n\r\n",
       "error: Post \"%URL\": malformed HTTP response: bad version"},
      {"garbage without a head's end", "SSH-2.0-OpenSSH\r\n",
       "error: Post \"%URL\": malformed HTTP response: bad version"},
      {"bad status without a head's end", "HTTP/1.1 2x0 OK\r\nX-A: b",
       "error: Post \"%URL\": malformed HTTP response: bad status"},
      {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n",
       "error: Post \"%URL\": malformed HTTP response: bad status"},
      {"head cut", "HTTP/1.1 200 OK\r\nContent-Le", "error: Post \"%URL\": unexpected EOF"},
      {"body cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "error: unexpected EOF"},
      {"corrupt gzip",
       response("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n", "\x1f\x8bxxxxxxxx"),
       "error: gzip: unknown compression method"},
      {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "error: malformed response body: bad chunk"},
      // Status lines: a later HTTP/1.x reads as 1.1, the reason phrase may be
      // absent, on every message of the answer.
      {"no reason", response("HTTP/1.1 200", "", "bare"), "bare"},
      {"empty reason", response("HTTP/1.1 200 ", "", "bare"), "bare"},
      {"HTTP/1.2", response("HTTP/1.2 200 OK", "", "later"), "later"},
      {"HTTP/1.9 without reason", "HTTP/1.9 100\r\n\r\n" + response("HTTP/1.9 500", "", "x"), "x"},
      {"HTTP/1.0 stays", "HTTP/1.0 200\r\n\r\nto the close", "to the close"},
      {"HTTP/2.0", response("HTTP/2.0 200 OK", "", ""),
       "error: Post \"%URL\": malformed HTTP response: bad version"},
      {"HTTP/1.10", response("HTTP/1.10 200 OK", "", ""),
       "error: Post \"%URL\": malformed HTTP response: bad version"},
      {"two-digit code", response("HTTP/1.1 20", "", ""),
       "error: Post \"%URL\": malformed HTTP response: bad status"},
      {"four-digit code", response("HTTP/1.2 2000", "", ""),
       "error: Post \"%URL\": malformed HTTP response: bad status"},
      {"line cut in the code", "HTTP/1.2 20", "error: Post \"%URL\": unexpected EOF"},
      // Transfer codings: only a single final chunked (identity, wherever
      // it stands, changes nothing); anything else would pass coded bytes on
      // as the answer. Several fields read as the one list they make.
      {"identity", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\nas is", "as is"},
      {"identity, chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, chunked\r\n\r\n" + chunked("ab"), "ab"},
      {"chunked, identity",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\n" + chunked("ab"), "ab"},
      {"empty elements", "HTTP/1.1 200 OK\r\nTransfer-Encoding: , chunked,\r\n\r\n" + chunked("ab"),
       "ab"},
      {"chunked, then an empty field",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: \r\n\r\n" +
           chunked("ab"),
       "ab"},
      {"chunked, then identity",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: b\r\ntransfer-encoding: "
       "identity\r\n\r\n" +
           chunked("ab"),
       "ab"},
      {"chunked, then identity folded",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding:\r\n identity\r\n\r\n" +
           chunked("ab"),
       "ab"},
      {"chunked, then chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(chunked("a")),
       "error: Post \"%URL\": unsupported transfer encoding: \"chunked\""},
      {"gzip, chunked, then identity",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nTransfer-Encoding: "
       "identity\r\n\r\n" +
           chunked(gz),
       "error: Post \"%URL\": unsupported transfer encoding: \"gzip\""},
      {"chunked, then gzip",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" + gz,
       "error: Post \"%URL\": unsupported transfer encoding: \"gzip\""},
      {"length, then chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked("ab"),
       "error: Post \"%URL\": malformed HTTP response: bad Transfer-Encoding"},
      {"CHUNKED", "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       "ab"},
      {"gzip, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunked(gz),
       "error: Post \"%URL\": unsupported transfer encoding: \"gzip\""},
      {"gzip to the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n" + gz,
       "error: Post \"%URL\": unsupported transfer encoding: \"gzip\""},
      {"custom", "HTTP/1.1 200 OK\r\nTransfer-Encoding: x-custom ,chunked\r\n\r\n" + chunked("a"),
       "error: Post \"%URL\": unsupported transfer encoding: \"x-custom\""},
      {"two fields",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(gz),
       "error: Post \"%URL\": unsupported transfer encoding: \"gzip\""},
      {"chunked twice",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n" + chunked(chunked("a")),
       "error: Post \"%URL\": unsupported transfer encoding: \"chunked\""},
      {"chunked not last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, br\r\n\r\nabc",
       "error: Post \"%URL\": unsupported transfer encoding: \"br\""},
      // Heads: of any size up to the limit, lines ended by a bare LF as
      // scripts write them, a length repeated as a list.
      {"head of 7 KiB",
       response("HTTP/1.1 200 OK", "X-Pad: " + std::string(7 << 10, 'p') + "\r\n", "big"), "big"},
      {"many fields",
       response(
           "HTTP/1.1 200 OK",
           [] {
             std::string fields;
             for (int i = 0; i < 200; ++i) fields += "X-F" + std::to_string(i) + ": v\r\n";
             return fields;
           }(),
           "many"),
       "many"},
      {"bare LF", "HTTP/1.0 200 OK\nContent-Type: text/plain\nContent-Length: 2\n\nhi", "hi"},
      {"bare LF chunked", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nhi\n0\n\n", "hi"},
      {"length listed twice", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nhi", "hi"},
      {"length in two fields",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nhi", "hi"},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nhi!",
       "error: Post \"%URL\": malformed HTTP response: bad Content-Length"},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nhi",
       "error: Post \"%URL\": malformed HTTP response: bad Content-Length"},
      {"length past any size", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       "error: Post \"%URL\": malformed HTTP response: bad Content-Length"},
      {"field without colon", "HTTP/1.1 200 OK\r\nX-A b\r\n\r\n",
       "error: Post \"%URL\": malformed HTTP response: bad field"},
      {"space before colon", "HTTP/1.1 200 OK\r\nX-A : b\r\n\r\n",
       "error: Post \"%URL\": malformed HTTP response: bad field"},
      {"fold with no field", "HTTP/1.1 200 OK\r\n folded\r\n\r\n",
       "error: Post \"%URL\": malformed HTTP response: bad field"},
      {"control in a value", "HTTP/1.1 200 OK\r\nX-A: a\x01b\r\n\r\n",
       "error: Post \"%URL\": malformed HTTP response: bad value"},
      {"CR inside a line", "HTTP/1.1 200 OK\r\nX-A: a\rb\r\n\r\n",
       "error: Post \"%URL\": malformed HTTP response: bad value"},
      {"control in the reason", "HTTP/1.1 200 O\x1bK\r\n\r\n",
       "error: Post \"%URL\": malformed HTTP response: bad reason"},
      {"empty line first", "\r\nHTTP/1.1 200 OK\r\n\r\n",
       "error: Post \"%URL\": malformed HTTP response: bad version"},
      // Chunks: extensions and trailer fields are read past; the framing is not.
      {"chunk extensions",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3 ;a=1;b=\"x\"\r\nabc\r\n0;z\r\n\r\n",
       "abc"},
      {"trailer fields",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\nX-U: "
       "2\r\n\r\n",
       "abc"},
      {"chunk without its line end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n",
       "error: malformed response body: bad chunk"},
      {"chunk size with junk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3x\r\nabc\r\n0\r\n\r\n",
       "error: malformed response body: bad chunk"},
      {"chunked cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab",
       "error: unexpected EOF"},
      {"chunked without its last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
       "error: unexpected EOF"},
  };
  for (const Case& c : cases) expectInEveryDelivery(c.name, c.bytes, c.want);
}

// Each limit is tried close to its edge: exactly 64 body bytes pass and 65 fail, whether they come
// by length, in one chunk or as chunks of 0x20 and 0x21, which is 32 + 33. The trailer row has two
// fields of 607 bytes, each below 1024 alone, so it fails only because the trailer is counted as a
// whole.
TEST(PostJson, Bounds) {
  ExchangeLimits limits;
  limits.maxBody = 64;
  limits.maxHeader = 1024;
  // Eleven, one more than the default maxInformational. At 25 bytes each they make 275 bytes,
  // below maxHeader, so the count is what trips and not the size.
  std::string manyContinues;
  for (int i = 0; i < 11; ++i) manyContinues += "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    // The head rows subtract 47 because that is the rest of the head: 17 for the status line, 7
    // for "X-Big: " and 2 for its CRLF, 19 for "Content-Length: 2" with its CRLF, and 2 for the
    // empty line. With 1024 - 47 letters the head is exactly 1024 bytes and passes; one letter
    // more is refused.
    std::string name, bytes, want;
  } cases[] = {
      {"body limit", response("HTTP/1.1 200 OK", "", std::string(65, 'x')),
       "error: response body exceeds 64 bytes"},
      {"body at limit", response("HTTP/1.1 200 OK", "", std::string(64, 'x')),
       std::string(64, 'x')},
      {"endless body", "HTTP/1.1 200 OK\r\n\r\n" + std::string(1 << 20, 'x'),
       "error: response body exceeds 64 bytes"},
      {"chunk past the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(std::string(65, 'x')),
       "error: response body exceeds 64 bytes"},
      {"chunks past the limit together",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'x') +
           "\r\n21\r\n" + std::string(33, 'x') + "\r\n0\r\n\r\n",
       "error: response body exceeds 64 bytes"},
      {"chunk size past any limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1ffffffffffffffffffff\r\nx",
       "error: response body exceeds 64 bytes"},
      {"gzip bomb",
       response("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n",
                testkit::gzipped(std::string(1000, 'a'))),
       "error: gzip: decoded body exceeds 64 bytes"},
      {"header limit", response("HTTP/1.1 200 OK", "X-Big: " + std::string(2048, 'h') + "\r\n", ""),
       "error: Post \"%URL\": response header exceeds 1024 bytes"},
      {"head at the limit",
       response("HTTP/1.1 200 OK", "X-Big: " + std::string(1024 - 47, 'h') + "\r\n", "ok"), "ok"},
      {"head a byte past the limit",
       response("HTTP/1.1 200 OK", "X-Big: " + std::string(1024 - 46, 'h') + "\r\n", "ok"),
       "error: Post \"%URL\": response header exceeds 1024 bytes"},
      {"chunk line past the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(1100, 'e') +
           "\r\nx\r\n0\r\n\r\n",
       "error: malformed response body: bad chunk"},
      {"trailer past the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nX-T: " +
           std::string(600, 't') + "\r\nX-U: " + std::string(600, 'u') + "\r\n\r\n",
       "error: malformed response body: bad chunk"},
      {"too many 1xx", manyContinues + response("HTTP/1.1 200 OK", "", ""),
       "error: Post \"%URL\": too many 1xx informational responses"},
  };
  for (const Case& c : cases) expectInEveryDelivery(c.name, c.bytes, c.want, limits);

  // Lowered only after the table has run: a head of 1 KiB sent a byte at a time, 200us a piece,
  // needs more than 200 ms by itself and would turn size errors into timeouts.
  limits.deadline = 200ms;
  // Replies that depend on time and not on bytes alone, so they cannot go through the deliveries.
  // The drip sends ten bytes 50 ms apart, 500 ms in all: no single gap comes near 200 ms, so a
  // timer restarted by each read would let it through. The two texts also tell whether the time
  // ran out before or after the head.
  struct Timed {
    std::string name;
    TestAgent::Reply reply;
    std::string want;
  } timed[] = {
      {"never answers", testkit::silence(),
       "error: Post \"%URL\": timeout awaiting response headers"},
      {"drips the body",
       testkit::drip("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "0123456789", 50ms),
       "error: timeout reading response body"},
  };
  for (const Timed& c : timed) {
    TestAgent agent({c.reply});
    std::string want = c.want;
    if (size_t at = want.find("%URL"); at != std::string::npos) want.replace(at, 4, agent.url());
    EXPECT_EQ(describe(postJson(agent.url(), "{}", limits)), want) << c.name;
  }
}

// A length or chunk size the agent announces is refused when past the limit
// before anything is set aside for it, whatever a device can hold or its
// size_t can count: 4 GiB and ten bytes cut to 32 bits would be ten bytes.
TEST(PostJson, AnnouncedSizesPastTheLimit) {
  const std::string tooLarge = "error: response body exceeds 8388608 bytes";
  auto announcing = [](std::string_view length, std::string_view fields = "") {
    return "HTTP/1.1 200 OK\r\n" + std::string(fields) + "Content-Length: " + std::string(length) +
           "\r\n\r\n0123456789";
  };
  auto chunkOf = [](std::string_view hexSize) {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(hexSize) +
           "\r\n0123456789";
  };
  struct Case {
    std::string name, bytes, want;
  } cases[] = {
      {"the limit", announcing("8388608"), "error: unexpected EOF"},
      {"a byte past the limit", announcing("8388609"), tooLarge},
      {"9 MiB", announcing("9437184"), tooLarge},
      {"64 MiB", announcing("67108864"), tooLarge},
      {"1 GiB", announcing("1073741824"), tooLarge},
      {"3 GiB", announcing("3221225472"), tooLarge},
      {"4 GiB", announcing("4294967296"), tooLarge},
      {"4 GiB and ten bytes", announcing("4294967306"), tooLarge},
      {"1 TiB", announcing("1099511627776"), tooLarge},
      {"2^63-1", announcing("9223372036854775807"), tooLarge},
      {"2^63", announcing("9223372036854775808"), tooLarge},
      {"2^64-1", announcing("18446744073709551615"), tooLarge},
      {"2^64-1 listed twice", announcing("18446744073709551615, 18446744073709551615"), tooLarge},
      {"2^64, past any length", announcing("18446744073709551616"),
       "error: Post \"%URL\": malformed HTTP response: bad Content-Length"},
      {"1 TiB of gzip", announcing("1099511627776", "Content-Encoding: gzip\r\n"), tooLarge},
      {"1 TiB of nothing, 204", "HTTP/1.1 204 No Content\r\nContent-Length: 1099511627776\r\n\r\n",
       ""},
      {"chunk of 1 TiB", chunkOf("10000000000"), tooLarge},
      {"chunk of 4 GiB and ten bytes", chunkOf("10000000a"), tooLarge},
      {"chunk of 2^64-1", chunkOf("ffffffffffffffff"), tooLarge},
  };
  for (const Case& c : cases) expectInEveryDelivery(c.name, c.bytes, c.want);
}

TEST(PostJson, OneDeadlineForTheWholeExchange) {
  // Each redirect comes 40 ms late: ten of them would take 400 ms, but the
  // whole chain has 150 ms.
  TestAgent slow({testkit::late(
      40ms, testkit::answer(response("HTTP/1.1 307 Again", "Location: /tunnel/route\r\n", "")))});
  // The redirect names the agent's own path, so the one scripted reply serves the whole chain and
  // the URL in the error is the same at every step.
  ExchangeLimits limits;
  limits.deadline = 150ms;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(describe(postJson(slow.url(), "{}", limits)),
            "error: Post \"" + slow.url() + "\": timeout awaiting response headers");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The clock alone would not prove the point, since ten late redirects also fit into a second.
  // Three answers come by 120 ms and the fourth not before 160 ms, so the chain has to break well
  // before its tenth request.
  EXPECT_LT(slow.requests().size(), 10u);

  // A deadline already spent by earlier steps leaves nothing for the answer,
  // whatever the connect budget.
  TestAgent silent({testkit::silence()});
  limits.connect = 30s;
  // The explicit deadline takes the place of limits.deadline, which is still 150 ms here.
  EXPECT_EQ(describe(postJson(silent.url(), "{}", limits, std::chrono::steady_clock::now() + 1ms)),
            "error: Post \"" + silent.url() + "\": timeout awaiting response headers");
}

// However the answer is framed and coded, 8 MiB is taken whole and a byte
// more is refused, each body byte counted once.
TEST(PostJson, BodySizesUpToTheLimitInEveryFraming) {
  // Taken from the default, as the exchanges below pass no limits; the two messages spell the same
  // number out and have to change with it.
  const size_t kLimit = ExchangeLimits().maxBody;
  const std::string tooLarge = "error: response body exceeds 8388608 bytes";
  const std::string decodedTooLarge = "error: gzip: decoded body exceeds 8388608 bytes";
  // One byte below, at and above 16 KiB and 64 KiB, where a reader that works in blocks of such
  // sizes would slip, then larger bodies up to the limit and one byte over it.
  for (size_t size : {0, 1, (16 << 10) - 1, 16 << 10, (16 << 10) + 1, (64 << 10) - 1, 64 << 10,
                      (64 << 10) + 1, 1 << 20, 3 << 20, 8 << 20, (8 << 20) + 1}) {
    std::string body(size, '\0');
    // The letters repeat every 26 bytes, and i / 4093 moves the pattern on by one letter at each
    // multiple of 4093. Bytes a block apart therefore differ: offset 0 is 'a' and offset 16384 is
    // 'g', from (114688 + 4) % 26 = 6. A block of 16 or 64 KiB that is lost, doubled or swapped
    // shows in the comparison.
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    for (bool gzip : {false, true}) {
      std::string coded = gzip ? testkit::gzipped(body) : body;
      std::string coding = gzip ? "Content-Encoding: gzip\r\n" : "";
      struct Framing {
        std::string name, bytes;
      } framings[] = {
          {"length", response("HTTP/1.1 200 OK", coding, coded)},
          {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + coding + "\r\n" +
                          (coded.empty() ? "0\r\n\r\n" : chunked(coded))},
          {"close", "HTTP/1.1 200 OK\r\n" + coding + "\r\n" + coded},
      };
      // The regular letters compress well, so the coded form of 8 MiB + 1 stays below the raw
      // limit and it is the decoder that refuses it, with its own message.
      std::string want = size <= kLimit ? body : gzip ? decodedTooLarge : tooLarge;
      for (const Framing& f : framings) {
        // Start of the body. Small bodies, and many of the gzip ones, end before the cuts below,
        // which addCut then leaves out.
        size_t at = f.bytes.find("\r\n\r\n") + 4;
        auto bytes = std::make_shared<const std::string>(f.bytes);
        std::vector<Delivery> all = {{"whole", bytes, {}}};
        addCut(all, "body cut at 16 KiB", bytes, at + (16 << 10));
        addCut(all, "body cut at 64 KiB", bytes, at + (64 << 10));
        std::vector<TestAgent::Reply> replies;
        for (const Delivery& d : all) replies.push_back(testkit::inPieces(d.bytes, d.cuts, 200us));
        TestAgent agent(replies);
        for (const Delivery& d : all) {
          Answer a = postJson(agent.url(), "{}");
          // Compared whole only on a mismatch: 8 MiB in a failure message says nothing.
          bool same = (a.err ? "error: " + a.err.text() : a.body) == want;
          EXPECT_TRUE(same) << size << " bytes, " << (gzip ? "gzip, " : "") << f.name << ", "
                            << d.name << ": " << describe(a).substr(0, 200);
        }
      }
    }
  }
}

// An agent that keeps bytes coming without ever finishing the answer still
// meets the deadline: one-byte chunks, which it writes far faster than they
// are read, so that bytes are always waiting; the body limit would end the
// exchange only after 64 Mi of them, seconds later.
TEST(PostJson, DeadlineHoldsWhileTheAgentKeepsSending) {
  // One round is 600,000 bytes on the wire but only 100,000 of body, so over 670 rounds would be
  // needed to reach the 64 MiB limit. As bytes are always ready, a reader that looked at the clock
  // only when it had to wait would never notice the deadline.
  std::string chunks;
  for (int i = 0; i < 100000; ++i) chunks += "1\r\nx\r\n";
  TestAgent agent(
      {testkit::flood("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunks)});
  ExchangeLimits limits;
  limits.deadline = 300ms;
  limits.maxBody = 64 << 20;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(describe(postJson(agent.url(), "{}", limits)), "error: timeout reading response body");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(PostJson, ConnectionRefused) {
  uint16_t port;
  {
    // Borrows a port the system considers free; when the agent goes at the end of this block,
    // nothing listens there and a connect is refused at once. The reply is never used.
    TestAgent closed({testkit::answer("")});
    port = closed.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/tunnel/route";
  EXPECT_EQ(describe(postJson(url, "{}")), "error: Post \"" + url +
                                               "\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                               ": connect: connection refused");
}

// With no descriptor left, the exchange fails at its one socket: nothing
// else of it takes a descriptor.
TEST(PostJson, NoDescriptorLeft) {
  std::vector<int> held;
  // Duplicates descriptor 0 until the process reaches its limit. It needs descriptor 0 to be open:
  // otherwise the first dup fails and nothing is used up.
  for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
  // The port does not matter, as no connect takes place: the expected text names the step
  // "socket", not "connect".
  Answer a = postJson("http://127.0.0.1:9/tunnel/route", "{}");
  // Released before the check, so that a failure can be reported and later tests find descriptors
  // again.
  for (int fd : held) close(fd);
  EXPECT_EQ(describe(a),
            "error: Post \"http://127.0.0.1:9/tunnel/route\": dial tcp "
            "127.0.0.1:9: socket: too many open files");
}

TEST(PostJson, ConnectTimesOut) {
  // A listener with a full backlog that never accepts drops further SYNs.
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  net::io_context io;
  tcp::acceptor full(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  full.listen(0);
  // These sockets have to live until both exchanges are over. Closing one could free a place in
  // the queue and let the connect under test succeed.
  std::vector<tcp::socket> fillers;
  // Linux still queues a connection with a backlog of 0, so a single filler would not be enough.
  for (int i = 0; i < 3; ++i) {
    // A plain non-blocking connect: Asio's own would wait for the SYN to time out.
    fillers.emplace_back(io).open(tcp::v4());
    fillers.back().non_blocking(true);
    auto ep = full.local_endpoint();
    ::connect(fillers.back().native_handle(), ep.data(), static_cast<socklen_t>(ep.size()));
  }
  std::string addr = "127.0.0.1:" + std::to_string(full.local_endpoint().port());
  // The same text is expected twice: whether the connect budget or the whole deadline runs out,
  // the error names the dial and never the response headers.
  std::string want =
      "error: Post \"http://" + addr + "/tunnel/route\": dial tcp " + addr + ": i/o timeout";
  ExchangeLimits limits;
  limits.connect = 100ms;
  EXPECT_EQ(describe(postJson("http://" + addr + "/tunnel/route", "{}", limits)), want);
  // The connect budget is cut short by the exchange's one deadline.
  limits.connect = 30s;
  limits.deadline = 100ms;
  EXPECT_EQ(describe(postJson("http://" + addr + "/tunnel/route", "{}", limits)), want);
}

// Reduces a recorded request to its method and target, such as "GET /next". A text without "
// HTTP/1.1" comes back whole, as npos then serves as the length.
std::string methodAndTarget(const std::string& request) {
  return request.substr(0, request.find(" HTTP/1.1"));
}

TEST(PostJson, FollowsRedirects) {
  struct Case {
    int status;
    // The statuses 301 to 303 turn the POST into a GET, while 307 and 308 repeat the method and
    // the body.
    std::string secondRequest;
  } cases[] = {
      {301, "GET /next"},  {302, "GET /next"},  {303, "GET /next"},
      {307, "POST /next"}, {308, "POST /next"},
  };
  for (const Case& c : cases) {
    std::string line = "HTTP/1.1 " + std::to_string(c.status) + " Moved";
    // The relative Location is resolved against the URL just asked: from /tunnel/route, ".."
    // leaves /tunnel/ and gives /next.
    TestAgent agent({testkit::answer(response(line, "Location: ../next\r\n", "")),
                     testkit::answer(response("HTTP/1.1 200 OK", "", "there"))});
    EXPECT_EQ(describe(postJson(agent.url("/tunnel/route"), R"({"k":1})")), "there");
    auto requests = agent.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(methodAndTarget(requests[1]), c.secondRequest);
    // The body and the two fields that describe it go together: a GET that kept Content-Length
    // would announce bytes that never come.
    bool repeated = c.status >= 307;
    EXPECT_EQ(requests[1].ends_with("\r\n\r\n{\"k\":1}"), repeated) << requests[1];
    EXPECT_EQ(requests[1].find("Content-Length") != std::string::npos, repeated);
    EXPECT_EQ(requests[1].find("Content-Type") != std::string::npos, repeated);
  }
}

// A Location of several KiB makes a head that comes in many pieces.
TEST(PostJson, FollowsALongLocation) {
  std::string path = "/" + std::string(7200, 'l');
  std::string head = "HTTP/1.1 302 Found\r\nLocation: " + path + "\r\nContent-Length: 0\r\n\r\n";
  size_t line = head.find("\r\n") + 2;  // the status line in a piece of its own
  TestAgent agent(
      {testkit::inPieces({head.substr(0, line), head.substr(line, 3000), head.substr(line + 3000)},
                         1ms),
       testkit::answer(response("HTTP/1.1 200 OK", "", "there"))});
  EXPECT_EQ(describe(postJson(agent.url(), "{}")), "there");
  ASSERT_EQ(agent.requests().size(), 2u);
  EXPECT_EQ(methodAndTarget(agent.requests()[1]), "GET " + path);
}

TEST(PostJson, RedirectBodyIsNeitherKeptNorBounded) {
  ExchangeLimits limits;
  limits.maxBody = 64;
  // 100 KiB is 1600 times the body limit set above, so if a redirect's body counted against it,
  // each of these chains would end in an error.
  std::string big(100 << 10, 'x');
  // The first head promises 9,000,000 bytes and sends about 100 KiB, so reading that body to its
  // end could not succeed. The last uses a transfer coding that is refused on a final answer, yet
  // here the redirect is still followed.
  std::string heads[] = {
      "Content-Length: 9000000\r\n\r\n" + big,
      "\r\n" + big,
      "Transfer-Encoding: chunked\r\n\r\n" + chunked(big),
      "Transfer-Encoding: gzip\r\n\r\n" + big,
  };
  for (const std::string& rest : heads) {
    TestAgent agent({testkit::answer("HTTP/1.1 302 Found\r\nLocation: /next\r\n" + rest),
                     testkit::answer(response("HTTP/1.1 200 OK", "", "there"))});
    EXPECT_EQ(describe(postJson(agent.url(), "{}", limits)), "there") << rest.substr(0, 30);
  }
}

TEST(PostJson, RedirectLimitNamesTheTargetNotFollowed) {
  std::vector<TestAgent::Reply> replies;
  // Reply i names /h<i>, so request i + 1 asks for it. The limit of ten counts the first POST: the
  // tenth request goes to /h9, and its answer names /h10, which the error reports without asking
  // for it. The eleventh reply is there only to show up if one request too many were made.
  for (int i = 1; i <= 11; ++i) {
    std::string location = "Location: /h" + std::to_string(i) + "\r\n";
    replies.push_back(testkit::answer(response("HTTP/1.1 302 Found", location, "")));
  }
  TestAgent agent(replies);
  EXPECT_EQ(describe(postJson(agent.url(), "{}")),
            "error: Post \"" + agent.url("/h10") + "\": stopped after 10 redirects");
  auto requests = agent.requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(methodAndTarget(requests[9]), "GET /h9");
}

TEST(PostJson, RedirectFailures) {
  uint16_t deadPort;
  {
    // A port with no listener, obtained as in ConnectionRefused.
    TestAgent closed({testkit::answer("")});
    deadPort = closed.port();
  }
  std::string dead = "http://127.0.0.1:" + std::to_string(deadPort) + "/x";
  std::string deadLocalhost = "http://localhost:" + std::to_string(deadPort) + "/x";
  struct Case {
    // Which URL the error names depends on how far the redirect got. If the Location does not
    // parse, or has a scheme or port that cannot be used, it is the URL that gave the redirect;
    // once a connection to the target is tried, it is the target. Port 65536 parses as a number
    // and is refused only for its range, hence a different message than for ":x".
    std::string location, want;
  } cases[] = {
      {"/tunnel/route", "Post \"%URL\": stopped after 10 redirects"},
      {"https://127.0.0.1/", "Post \"%URL\": unsupported protocol scheme \"https\""},
      {"http://[zz/",
       R"(Post "%URL": failed to parse Location header "http://[zz/": parse "http://[zz/": missing ']' in host)"},
      {"/a%zz",
       R"(Post "%URL": failed to parse Location header "/a%zz": parse "/a%zz": invalid URL escape "%zz")"},
      {"http://127.0.0.1:x/",
       R"(Post "%URL": failed to parse Location header "http://127.0.0.1:x/": parse "http://127.0.0.1:x/": invalid port ":x" after host)"},
      {"http://127.0.0.1:65536/", "Post \"%URL\": invalid port \"65536\""},
      {dead, "Post \"" + dead + "\": dial tcp 127.0.0.1:" + std::to_string(deadPort) +
                 ": connect: connection refused"},
      // Both 127.0.0.1 and ::1 are tried; the error is the first one's.
      {deadLocalhost, "Post \"" + deadLocalhost + "\": dial tcp 127.0.0.1:" +
                          std::to_string(deadPort) + ": connect: connection refused"},
  };
  for (const Case& c : cases) {
    TestAgent agent(
        {testkit::answer(response("HTTP/1.1 307 Again", "Location: " + c.location + "\r\n", ""))});
    std::string want = c.want;
    if (size_t at = want.find("%URL"); at != std::string::npos) want.replace(at, 4, agent.url());
    Answer a = postJson(agent.url(), "{}");
    EXPECT_EQ(a.err.text(), want);
    EXPECT_EQ(a.body, "");
    // The agent redirects to itself, and its one reply answers all requests, so only the request
    // limit ends the chain.
    if (c.location == "/tunnel/route") {
      EXPECT_EQ(agent.requests().size(), 10u);
    }
  }
}

TEST(PostJson, RedirectsStayOnThisHost) {
  // Begins with the quote that closes the URL, so each row gives only the text up to there. Unlike
  // the rows of RedirectFailures whose Location cannot be used, the URL here is the refused
  // target.
  const std::string refused = "\": redirect refused: not a loopback address or localhost name";
  struct Case {
    std::string location, want;
  } cases[] = {
      {"http://8.8.8.8/x", "Post \"http://8.8.8.8/x" + refused},
      {"http://10.0.0.1:12334/tunnel/route", "Post \"http://10.0.0.1:12334/tunnel/route" + refused},
      {"http://192.168.1.1/", "Post \"http://192.168.1.1/" + refused},
      {"http://agent.example/", "Post \"http://agent.example/" + refused},
      {"http://127.0.0.1@agent.example/", "Post \"http://agent.example/" + refused},
      {"http://127.1/", "Post \"http://127.1/" + refused},
      {"http://[::ffff:127.0.0.1]/", "Post \"http://[::ffff:127.0.0.1]/" + refused},
      {"http://localhost.example/", "Post \"http://localhost.example/" + refused},
      {"//evil.localhost.example/a b", "Post \"http://evil.localhost.example/a%20b" + refused},
  };
  for (const Case& c : cases) {
    TestAgent agent(
        {testkit::answer(response("HTTP/1.1 307 Again", "Location: " + c.location + "\r\n", ""))});
    Answer a = postJson(agent.url(), "{}");
    EXPECT_EQ(a.err.text(), c.want) << c.location;
    EXPECT_EQ(agent.requests().size(), 1u) << c.location;
  }

  // Loopback literals and localhost names are followed, without a lookup;
  // the last agent listens on 127.0.0.1 only.
  TestAgent last({testkit::answer(response("HTTP/1.1 200 OK", "", "there"))});
  std::string port = std::to_string(last.port());
  // A host with `reached` false is followed all the same: the error of a refused connection that
  // names it proves the redirect was accepted and dialled.
  struct Followed {
    // Brackets included, as "[::1]" is written the same way in the URL and in the dial error.
    std::string host;
    bool reached;
  } followed[] = {{"127.0.0.1", true},       {"localhost", true},  {"LocalHost", true},
                  {"agent.localhost", true}, {"127.0.0.2", false}, {"[::1]", false}};
  for (const Followed& f : followed) {
    std::string location = "http://" + f.host + ":" + port + "/next";
    TestAgent agent(
        {testkit::answer(response("HTTP/1.1 302 Found", "Location: " + location + "\r\n", ""))});
    // The error says "Post" although the request after a 302 is a GET: the word stands for the
    // whole exchange and not for its last request.
    std::string want = f.reached ? "there"
                                 : "error: Post \"" + location + "\": dial tcp " + f.host + ":" +
                                       port + ": connect: connection refused";
    EXPECT_EQ(describe(postJson(agent.url(), "{}")), want) << f.host;
  }
}

TEST(PostJson, LocationEscapesSentAsWritten) {
  struct Case {
    // An escape already present is kept, so %2F does not become a slash and change the path;
    // spaces and bytes beyond ASCII are escaped one by one, so the two bytes c3 bc become %C3%BC.
    // The last literal is split after \xbc because the "be" that follows would otherwise be read
    // as more hex digits.
    std::string location, target;
  } cases[] = {
      {"/c%2Fd", "/c%2Fd"},
      {"/o ther", "/o%20ther"},
      {"/\xc3\xbc"
       "ber?q=\xc3\xa9 x",
       "/%C3%BCber?q=%C3%A9%20x"},
  };
  for (const Case& c : cases) {
    TestAgent agent({testkit::answer(response("HTTP/1.1 303 See Other",
                                              "Location: " + c.location + "\r\n", "")),
                     testkit::answer(response("HTTP/1.1 200 OK", "", "there"))});
    EXPECT_EQ(describe(postJson(agent.url(), "{}")), "there") << c.location;
    ASSERT_EQ(agent.requests().size(), 2u);
    EXPECT_EQ(methodAndTarget(agent.requests()[1]), "GET " + c.target);
  }
}

TEST(PostJson, RejectsAUrlItCannotUse) {
  // No agent runs here: both URLs are refused before any connection is tried. The second message
  // lacks the "redirect refused" of a Location, which tells a wrong starting URL from a wrong
  // redirect.
  EXPECT_EQ(describe(postJson("https://127.0.0.1/x", "{}")),
            "error: Post \"https://127.0.0.1/x\": unsupported protocol scheme \"https\"");
  EXPECT_EQ(describe(postJson("http://agent.example/x", "{}")),
            "error: Post \"http://agent.example/x\": not a loopback address or localhost name");
}

}  // namespace
}  // namespace preflight
