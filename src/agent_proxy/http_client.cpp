#include "agent_proxy/http_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <optional>
#include <vector>

#include "agent_proxy/gzip.h"
#include "base/text.h"

namespace preflight {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kUserAgent = "preflight/" PREFLIGHT_VERSION;

// A system error in the words of errnoText; other categories keep their own.
std::string codeText(const error_code& ec) {
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return errnoText(ec.value());
  }
  return ec.message();
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string endpointText(const tcp::endpoint& ep) {
  std::string addr = ep.address().to_string();
  if (ep.address().is_v6()) addr = "[" + addr + "]";
  return addr + ":" + std::to_string(ep.port());
}

// TCP keep-alive, first probe and interval 30 s, so that a dead peer is noticed.
void keepAlive(tcp::socket& socket) {
  int on = 1;
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int secs = 30;
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

struct Connection {
  beast::tcp_stream stream;
  std::string path;  // "LOCAL->REMOTE", as read and write errors name it
};

// Connects to one address; the error in the words of a failed dial.
net::awaitable<Error> dialOne(Connection& conn, const tcp::endpoint& to) {
  error_code ec;
  tcp::socket& socket = conn.stream.socket();
  if (socket.is_open()) socket.close(ec);
  socket.open(to.protocol(), ec);
  if (ec) co_return Error("dial tcp " + endpointText(to) + ": socket: " + codeText(ec));
  keepAlive(socket);
  co_await conn.stream.async_connect(to, net::redirect_error(net::use_awaitable, ec));
  if (ec == beast::error::timeout)
    co_return Error("dial tcp " + endpointText(to) + ": i/o timeout");
  if (ec) co_return Error("dial tcp " + endpointText(to) + ": connect: " + codeText(ec));
  conn.path = endpointText(socket.local_endpoint(ec)) + "->" + endpointText(to);
  co_return Error();
}

// Tries each loopback address of `to` in turn until `until` (the caller has
// made sure there is one); a failure names the first address's error, as a
// localhost name's 127.0.0.1 says more than a device without IPv6's ::1.
net::awaitable<Error> dial(Connection& conn, const HttpTarget& to, Deadline until) {
  conn.stream.expires_at(until);  // for the whole dial, over all addresses
  Error first;
  for (const std::string& address : loopbackAddresses(to)) {
    error_code ec;
    Error err = co_await dialOne(conn, tcp::endpoint(net::ip::make_address(address, ec), to.port));
    if (!err) co_return err;
    if (!first) first = std::move(err);
  }
  co_return first;
}

std::string ioError(const Connection& conn, const char* op, const error_code& ec) {
  return std::string(op) + " tcp " + conn.path + ": " + op + ": " + codeText(ec);
}

bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_version).category();
}

std::string headError(const Connection& conn, const error_code& ec, size_t headerLimit) {
  if (ec == http::error::end_of_stream) return "EOF";
  if (ec == http::error::partial_message) return "unexpected EOF";
  if (ec == beast::error::timeout) return "timeout awaiting response headers";
  if (ec == http::error::header_limit) {
    return "response header exceeds " + std::to_string(headerLimit) + " bytes";
  }
  if (isParseError(ec)) return "malformed HTTP response: " + ec.message();
  return ioError(conn, "read", ec);
}

std::string bodyError(const Connection& conn, const error_code& ec, size_t bodyLimit) {
  if (ec == http::error::partial_message) return "unexpected EOF";
  if (ec == beast::error::timeout) return "timeout reading response body";
  if (ec == http::error::body_limit) {
    return "response body exceeds " + std::to_string(bodyLimit) + " bytes";
  }
  if (isParseError(ec)) return "malformed response body: " + ec.message();
  return ioError(conn, "read", ec);
}

// Beast reads HTTP/1.0 and 1.1 with a space after the status code. A later
// HTTP/1.x is read as 1.1 (RFC 9110 2.5), and a status line that ends at its
// code gets the space its empty reason phrase needs. Anything else, a code
// that is not three digits included, is left for Beast to refuse. `head`
// holds what Beast refused, which reaches past the byte it stopped at.
bool mendStatusLine(std::string& head) {
  auto digit = [&head](size_t i) { return i < head.size() && head[i] >= '0' && head[i] <= '9'; };
  if (!head.starts_with("HTTP/1.") || !digit(7) || head.size() < 9 || head[8] != ' ') return false;
  bool mended = head[7] > '1';
  if (mended) head[7] = '1';
  if (digit(9) && digit(10) && digit(11) && head.size() > 12 && head[12] == '\r') {
    head.insert(12, " ");
    mended = true;
  }
  return mended;
}

bool mendStatusLine(beast::flat_buffer& buffer) {
  std::string head(static_cast<const char*>(buffer.data().data()), buffer.size());
  if (!mendStatusLine(head)) return false;
  buffer.consume(buffer.size());
  buffer.commit(net::buffer_copy(buffer.prepare(head.size()), net::buffer(head)));
  return true;
}

// The first transfer coding of the answer other than a single final chunked
// (and identity, which changes nothing), or "". Several Transfer-Encoding
// fields read as one list in their order, as any list field does (RFC 9110
// 5.3), so the name is the first such coding across them; a repeated chunked
// is named "chunked". Any other coding would hand its coded bytes on as the
// answer (RFC 9112 6.1, 6.3).
std::string unsupportedCoding(const http::fields& head) {
  std::vector<std::string_view> codings;
  auto [it, end] = head.equal_range(http::field::transfer_encoding);
  for (; it != end; ++it) {
    std::string_view list = it->value();
    while (!list.empty()) {
      size_t comma = std::min(list.find(','), list.size());
      std::string_view coding = trimOws(list.substr(0, comma));
      list.remove_prefix(std::min(comma + 1, list.size()));
      if (!coding.empty() && !beast::iequals(coding, "identity")) codings.push_back(coding);
    }
  }
  if (codings.empty() || (codings.size() == 1 && beast::iequals(codings[0], "chunked"))) return {};
  for (std::string_view coding : codings) {
    if (!beast::iequals(coding, "chunked")) return std::string(coding);
  }
  return "chunked";
}

bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

using Parser = http::response_parser<http::buffer_body>;

// What one request in the chain came to.
struct Step {
  std::optional<HttpTarget> next;  // a redirect to follow
  unsigned status = 0;             // of the redirect
  Answer answer;                   // otherwise the final answer or an error
};

// Only 1xx answers are interim; any other three-digit status is final.
bool isInterim(unsigned status) {
  return status >= 100 && status <= 199;
}

class Exchange {
 public:
  Exchange(net::io_context& io, const ExchangeLimits& limits, Deadline deadline, Dialer dialer)
      : io_(io), limits_(limits), deadline_(deadline), dialer_(dialer) {}

  net::awaitable<Answer> run(std::string_view url, std::string_view json) {
    TargetResult first = parseHttpUrl(url);
    if (first.err) co_return postError(first.target, first.err.text());
    HttpTarget to = first.target;
    if (loopbackAddresses(to).empty()) co_return postError(to, kOffDevice);
    std::string_view method = "POST", body = json;
    for (int request = 1;; ++request) {
      Step step = co_await send(to, method, body);
      if (!step.next) co_return std::move(step.answer);
      // Named by the target it would have gone to next, the one not followed.
      if (request == limits_.maxRequests) {
        co_return postError(*step.next, "stopped after " + std::to_string(request) + " redirects");
      }
      // The agent is a local service: nothing it says may carry the signed
      // report, or anything else, off this host.
      if (loopbackAddresses(*step.next).empty()) {
        co_return postError(*step.next, std::string("redirect refused: ") + kOffDevice);
      }
      if (step.status != 307 && step.status != 308) method = "GET", body = {};
      to = std::move(*step.next);
    }
  }

 private:
  Answer postError(const HttpTarget& to, const std::string& cause) {
    return {{}, Error("Post " + quoted(to.url) + ": " + cause)};
  }

  net::awaitable<Step> send(const HttpTarget& to, std::string_view method, std::string_view body) {
    Connection conn{beast::tcp_stream(io_), {}};
    Deadline dialUntil = std::min(deadline_, std::chrono::steady_clock::now() + limits_.connect);
    // No co_await inside ?: : GCC 12 destroys its temporaries twice.
    Error dialed;
    if (dialer_) {
      dialed = given(conn, to);
    } else {
      dialed = co_await dial(conn, to, dialUntil);
    }
    if (dialed) co_return fail(to, dialed.text());
    conn.stream.expires_at(deadline_);  // the rest of the one budget
    std::string request = requestText(method, to, body);
    error_code ec;
    co_await net::async_write(conn.stream, net::buffer(request),
                              net::redirect_error(net::use_awaitable, ec));
    if (ec == beast::error::timeout) co_return fail(to, "timeout writing request");
    if (ec) co_return fail(to, ioError(conn, "write", ec));

    beast::flat_buffer buffer;
    std::optional<Parser> parser;
    for (int informational = 0;; ++informational) {
      // A status line Beast refuses but that is an answer all the same is
      // mended where Beast left it, in the buffer, and read again; each mend
      // happens once, so this ends.
      do {
        parser.emplace();  // a new parser for every message, 1xx included
        parser->header_limit(static_cast<uint32_t>(limits_.maxHeader));
        // No limit yet: a redirect's body is never read, whatever its length.
        parser->body_limit(boost::none);
        co_await http::async_read_header(conn.stream, buffer, *parser,
                                         net::redirect_error(net::use_awaitable, ec));
      } while ((ec == http::error::bad_version || ec == http::error::bad_status) &&
               mendStatusLine(buffer));
      if (ec) co_return fail(to, headError(conn, ec, limits_.maxHeader));
      if (!isInterim(parser->get().result_int())) break;
      if (informational == limits_.maxInformational) {
        co_return fail(to, "too many 1xx informational responses");
      }
    }

    unsigned status = parser->get().result_int();
    auto location = parser->get()[http::field::location];
    if (isRedirect(status) && !location.empty()) {
      TargetResult next = resolveLocation(to.url, location);
      if (next.err) co_return fail(to, next.err.text());
      co_return Step{std::move(next.target), status, {}};
    }
    if (std::string coding = unsupportedCoding(parser->get()); !coding.empty()) {
      co_return fail(to, "unsupported transfer encoding: " + quoted(coding));
    }
    // A Content-Length past the limit is refused as soon as the head is read.
    if (!parser->is_done() && parser->content_length().value_or(0) > limits_.maxBody) {
      co_return bodyFailure(conn, http::error::body_limit);
    }
    parser->body_limit(limits_.maxBody);

    co_return co_await readBody(conn, buffer, *parser);
  }

  // The stream the dialer hands over, in place of a connection.
  Error given(Connection& conn, const HttpTarget& to) {
    int fd = dialer_(to);
    error_code ec;
    if (fd >= 0) conn.stream.socket().assign(tcp::v4(), fd, ec);
    if (fd < 0 || ec) return Error("dial: no stream");
    conn.path = "->" + to.hostHeader;
    return Error();
  }

  // The final answer's body, piece by piece through a fixed buffer, so that
  // neither raw gzip bytes nor a growing read buffer add to what is kept.
  net::awaitable<Step> readBody(Connection& conn, beast::flat_buffer& buffer, Parser& parser) {
    std::optional<GzipDecoder> gzip;
    if (beast::iequals(parser.get()[http::field::content_encoding], "gzip")) {
      gzip.emplace(limits_.maxBody);
    }
    std::string body;
    size_t raw = 0;
    char piece[16 * 1024];
    while (!parser.is_done()) {
      parser.get().body().data = piece;
      parser.get().body().size = sizeof piece;
      error_code ec;
      co_await http::async_read(conn.stream, buffer, parser,
                                net::redirect_error(net::use_awaitable, ec));
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return bodyFailure(conn, ec);
      std::string_view got(piece, sizeof piece - parser.get().body().size);
      raw += got.size();
      if (gzip) {
        if (Error err = gzip->feed(got, body)) co_return Step{{}, 0, {{}, std::move(err)}};
      } else {
        body.append(got);
      }
    }
    // An empty body (204, 304, a zero length) has nothing to decode.
    if (gzip && raw > 0) {
      if (Error err = gzip->finish()) co_return Step{{}, 0, {{}, std::move(err)}};
    }
    co_return Step{{}, 0, {std::move(body), {}}};
  }

  Step bodyFailure(const Connection& conn, const error_code& ec) {
    return {{}, 0, {{}, Error(bodyError(conn, ec, limits_.maxBody))}};
  }

  Step fail(const HttpTarget& to, const std::string& cause) {
    return {{}, 0, postError(to, cause)};
  }

  static constexpr const char* kOffDevice = "not a loopback address or localhost name";

  net::io_context& io_;
  const ExchangeLimits& limits_;
  Deadline deadline_;
  Dialer dialer_;
};

// A failure of the exchange itself, such as setting up its event loop:
// `Post "URL": epoll: too many open files`.
Answer failedExchange(std::string_view url, const std::exception& e) {
  std::string cause = e.what();
  if (auto* se = dynamic_cast<const boost::system::system_error*>(&e)) {
    std::string_view what = se->what();
    cause = std::string(what.substr(0, what.find(": "))) + ": " + codeText(se->code());
  }
  return {{}, Error("Post " + quoted(url) + ": " + cause)};
}

}  // namespace

std::string requestText(std::string_view method, const HttpTarget& to, std::string_view body) {
  std::string out;
  out.reserve(256 + body.size());
  out.append(method).append(" ").append(to.target).append(" HTTP/1.1\r\n");
  out.append("Host: ").append(to.hostHeader).append("\r\n");
  out.append("User-Agent: ").append(kUserAgent).append("\r\n");
  if (method == "POST") {
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    out.append("Content-Type: application/json\r\n");
  }
  out.append("Accept-Encoding: gzip\r\n\r\n");
  out.append(body);
  return out;
}

Answer postJson(net::io_context& io, std::string_view url, std::string_view json,
                const ExchangeLimits& limits, Deadline deadline, Dialer dialer) {
  Exchange exchange(io, limits, deadline, dialer);
  std::optional<Answer> answer;
  try {
    // An exception of the exchange comes out of run_one, rethrown here.
    net::co_spawn(io, exchange.run(url, json), [&](std::exception_ptr e, Answer a) {
      if (e) std::rethrow_exception(e);
      answer = std::move(a);
    });
    while (!answer && io.run_one()) {
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return failedExchange(url, e);
  }
  return answer ? std::move(*answer) : Answer{{}, Error("exchange did not finish")};
}

Answer postJson(std::string_view url, std::string_view json, const ExchangeLimits& limits,
                std::optional<Deadline> deadline) {
  Deadline until = deadline.value_or(std::chrono::steady_clock::now() + limits.deadline);
  try {
    // One io_context on the calling thread: no thread of ours. Making it
    // takes descriptors (epoll, eventfd, timerfd), which a low limit on open
    // files can refuse: that is a failed exchange like any other.
    net::io_context io(1);
    return postJson(io, url, json, limits, until);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return failedExchange(url, e);
  }
}

}  // namespace preflight
