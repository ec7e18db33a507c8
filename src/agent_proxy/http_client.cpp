#include "agent_proxy/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <optional>
#include <vector>

#include "agent_proxy/gzip.h"
#include "base/text.h"

namespace preflight {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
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

// One loopback address and port, as the C library takes and gives them.
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t size = 0;
};

Endpoint endpoint(const std::string& address, uint16_t port) {
  Endpoint ep;
  if (address.find(':') == std::string::npos) {
    auto& in = reinterpret_cast<sockaddr_in&>(ep.addr);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    ep.size = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(ep.addr);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr);
    ep.size = sizeof in6;
  }
  return ep;
}

// "127.0.0.1:80" or "[::1]:80".
std::string endpointText(const Endpoint& ep) {
  char text[INET6_ADDRSTRLEN] = "";
  if (ep.addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ep.addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6.sin6_port));
  }
  const auto& in = reinterpret_cast<const sockaddr_in&>(ep.addr);
  inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(in.sin_port));
}

// Milliseconds left until `until` for poll, rounded up so that a wait never
// ends before its deadline; 0 once it has passed.
int msLeft(Deadline until) {
  auto left = until - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30));
}

// Waits until `fd` is ready for `events` or `until` has passed: false then.
// A poll cut short by a signal, or one that fails outright, is tried again
// while time is left: the deadline bounds the wait whatever happens.
bool await(int fd, short events, Deadline until) {
  for (;;) {
    int left = msLeft(until);
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, left);
    if (n > 0) return true;
    if (n == 0 || left == 0) return false;
  }
}

// A connected stream socket of the exchange's own, every read and write of
// which ends by one deadline. Beast's synchronous reader runs over it: no
// event loop, no thread, no descriptor but the socket itself.
class Connection {
 public:
  explicit Connection(Deadline until) : until_(until) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { reset(); }

  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // The peer's address, as read and write errors name it; made only for
  // one, so that a report that goes well formats no address.
  std::string path() const { return remote_ ? endpointText(*remote_) : given_; }
  void connectedTo(const Endpoint& remote) { remote_ = remote; }
  void givenFor(std::string host) { given_ = std::move(host); }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    net::mutable_buffer to = firstNonEmpty(buffers);
    ec = {};
    if (to.size() == 0) return 0;
    for (;;) {
      if (!await(fd_, POLLIN, until_)) {
        ec = beast::error::timeout;
        return 0;
      }
      ssize_t n = recv(fd_, to.data(), to.size(), 0);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      ec.assign(errno, boost::system::system_category());
      return 0;
    }
  }

  // Beast's stream requirements ask for the throwing form too; it is never used.
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // All of `bytes`, or the error that stopped it.
  error_code writeAll(std::string_view bytes) {
    // A new connection has room for a report: it waits only when full.
    while (!bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!await(fd_, POLLOUT, until_)) return beast::error::timeout;
      } else if (errno != EINTR) {
        return {errno, boost::system::system_category()};
      }
    }
    return {};
  }

 private:
  template <class MutableBuffers>
  static net::mutable_buffer firstNonEmpty(const MutableBuffers& buffers) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      net::mutable_buffer b = *it;
      if (b.size() > 0) return b;
    }
    return {};
  }

  int fd_ = -1;
  Deadline until_;
  std::optional<Endpoint> remote_;
  std::string given_;
};

// TCP keep-alive, first probe and interval 30 s, so that a dead peer is noticed.
void keepAlive(int fd) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int secs = 30;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// Connects to one address by `until`; the error in the words of a failed dial.
Error dialOne(Connection& conn, const Endpoint& to, Deadline until) {
  auto failed = [&to](const std::string& cause) {
    return Error("dial tcp " + endpointText(to) + ": " + cause);
  };
  int fd = tcpSocket(to.addr.ss_family);
  if (fd < 0) return failed("socket: " + errnoText(errno));
  conn.adopt(fd);
  keepAlive(fd);
  int err = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to.addr), to.size) != 0) err = errno;
  if (err == EINPROGRESS || err == EINTR) {
    if (!await(fd, POLLOUT, until)) return failed("i/o timeout");
    socklen_t size = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
  }
  if (err != 0) return failed("connect: " + errnoText(err));
  conn.connectedTo(to);
  return Error();
}

// Tries each loopback address of `to` in turn until `until` (the caller has
// made sure there is one); a failure names the first address's error, as a
// localhost name's 127.0.0.1 says more than a device without IPv6's ::1.
Error dial(Connection& conn, const HttpTarget& to, Deadline until) {
  Error first;
  for (const std::string& address : loopbackAddresses(to)) {
    Error err = dialOne(conn, endpoint(address, to.port), until);
    if (!err) return err;
    if (!first) first = std::move(err);
  }
  conn.reset();
  return first;
}

std::string ioError(const Connection& conn, const char* op, const error_code& ec) {
  return std::string(op) + " tcp " + conn.path() + ": " + op + ": " + codeText(ec);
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

// Appends the transfer codings of one Transfer-Encoding value to `codings`:
// a list whose empty elements count for nothing (RFC 9110 5.6.1), nor does
// identity, which changes nothing wherever it stands.
void appendCodings(std::string_view list, std::vector<std::string_view>& codings) {
  while (!list.empty()) {
    size_t comma = std::min(list.find(','), list.size());
    std::string_view coding = trimOws(list.substr(0, comma));
    list.remove_prefix(std::min(comma + 1, list.size()));
    if (!coding.empty() && !beast::iequals(coding, "identity")) codings.push_back(coding);
  }
}

// The answer's transfer codings: its Transfer-Encoding fields read as one
// list in their order, as any list field is (RFC 9110 5.3).
std::vector<std::string_view> codingsOf(const http::fields& head) {
  std::vector<std::string_view> codings;
  auto [it, end] = head.equal_range(http::field::transfer_encoding);
  for (; it != end; ++it) appendCodings(it->value(), codings);
  return codings;
}

bool isOnlyChunked(const std::vector<std::string_view>& codings) {
  return codings.size() == 1 && beast::iequals(codings[0], "chunked");
}

// The first transfer coding of the answer other than a single final chunked,
// or "": a repeated chunked is named "chunked". Any other coding would hand
// its coded bytes on as the answer (RFC 9112 6.1, 6.3).
std::string unsupportedCoding(const http::fields& head) {
  std::vector<std::string_view> codings = codingsOf(head);
  if (codings.empty() || isOnlyChunked(codings)) return {};
  for (std::string_view coding : codings) {
    if (!beast::iequals(coding, "chunked")) return std::string(coding);
  }
  return "chunked";
}

// Beast takes the body as chunked only when one field ends in chunked and no
// Transfer-Encoding field follows it, and refuses the head when one does.
// Written as one field of the codings that count, the list reads as it
// would in one field: a head that holds it otherwise is rewritten so, where
// Beast left it, in the buffer, and read again. False when it already is.
bool mendCodings(beast::flat_buffer& buffer) {
  std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
  size_t headEnd = data.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return false;
  std::string_view given = data.substr(0, headEnd + 2);  // every line with its CRLF
  // A line folded onto the one before is part of it (RFC 9112 5.2).
  std::string head(given);
  for (size_t fold; (fold = head.find("\r\n ")) != std::string::npos ||
                    (fold = head.find("\r\n\t")) != std::string::npos;) {
    head.replace(fold, 2, "  ");
  }
  std::vector<std::string_view> codings;
  std::string mended;
  size_t placeAt = std::string::npos;
  for (size_t at = 0, next; at < head.size(); at = next) {
    next = head.find("\r\n", at) + 2;
    std::string_view field = std::string_view(head).substr(at, next - at);
    size_t colon = field.find(':');
    if (at == 0 || colon == std::string_view::npos ||
        !beast::iequals(field.substr(0, colon), "transfer-encoding")) {
      mended.append(field);
      continue;
    }
    appendCodings(field.substr(colon + 1, field.size() - colon - 3), codings);
    if (placeAt == std::string::npos) placeAt = mended.size();
  }
  if (placeAt == std::string::npos) return false;
  if (!codings.empty()) {
    std::string one = "Transfer-Encoding: ";
    for (std::string_view coding : codings) one.append(coding).append(", ");
    one.replace(one.size() - 2, 2, "\r\n");
    mended.insert(placeAt, one);
  }
  if (mended == given) return false;
  mended.append(data.substr(given.size()));
  buffer.consume(buffer.size());
  buffer.commit(net::buffer_copy(buffer.prepare(mended.size()), net::buffer(mended)));
  return true;
}

bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Beast's parser, which also refuses a head whose codings it would judge
// otherwise than their list does, so that the head is mended (mendCodings):
// a field that ends in chunked and holds identity after it.
class Parser : public http::response_parser<http::buffer_body> {
  void on_header_impl(error_code& ec) override {
    bool chunkedAsListed = isOnlyChunked(codingsOf(get()));
    ec = chunkedAsListed && !chunked() ? http::error::bad_transfer_encoding : error_code();
  }
};

// Reads the head of one message into `parser`, as Beast's read_header does,
// but leaves a head that Beast refuses whole in `buffer`, where it may be
// mended.
error_code readHead(Connection& conn, beast::flat_buffer& buffer, Parser& parser) {
  error_code ec;
  for (;;) {
    if (buffer.size() > 0) {
      size_t used = parser.put(buffer.data(), ec);
      if (ec != http::error::need_more) {
        if (!ec) buffer.consume(used);
        return ec;
      }
    }
    size_t got = conn.read_some(buffer.prepare(beast::read_size(buffer, 64 << 10)), ec);
    buffer.commit(got);
    if (ec == net::error::eof) {
      return parser.got_some() ? http::error::partial_message : http::error::end_of_stream;
    }
    if (ec) return ec;
  }
}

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
  Exchange(const ExchangeLimits& limits, Deadline deadline, Dialer dialer)
      : limits_(limits), deadline_(deadline), dialer_(dialer) {}

  Answer run(std::string_view url, std::string_view json) {
    TargetResult first = parseHttpUrl(url);
    if (first.err) return postError(first.target, first.err.text());
    HttpTarget to = first.target;
    if (loopbackAddresses(to).empty()) return postError(to, kOffDevice);
    std::string_view method = "POST", body = json;
    for (int request = 1;; ++request) {
      Step step = send(to, method, body);
      if (!step.next) return std::move(step.answer);
      // Named by the target it would have gone to next, the one not followed.
      if (request == limits_.maxRequests) {
        return postError(*step.next, "stopped after " + std::to_string(request) + " redirects");
      }
      // The agent is a local service: nothing it says may carry the signed
      // report, or anything else, off this host.
      if (loopbackAddresses(*step.next).empty()) {
        return postError(*step.next, std::string("redirect refused: ") + kOffDevice);
      }
      if (step.status != 307 && step.status != 308) method = "GET", body = {};
      to = std::move(*step.next);
    }
  }

 private:
  Answer postError(const HttpTarget& to, const std::string& cause) {
    return {{}, Error("Post " + quoted(to.url) + ": " + cause)};
  }

  Step send(const HttpTarget& to, std::string_view method, std::string_view body) {
    Connection conn(deadline_);  // the rest of the one budget, once connected
    Deadline dialUntil = std::min(deadline_, std::chrono::steady_clock::now() + limits_.connect);
    Error dialed = dialer_ ? given(conn, to) : dial(conn, to, dialUntil);
    if (dialed) return fail(to, dialed.text());
    error_code ec = conn.writeAll(requestText(method, to, body));
    if (ec == beast::error::timeout) return fail(to, "timeout writing request");
    if (ec) return fail(to, ioError(conn, "write", ec));

    beast::flat_buffer buffer;
    std::optional<Parser> parser;
    for (int informational = 0;; ++informational) {
      // A status line or transfer codings that Beast refuses but that are
      // an answer all the same are mended where Beast left them, in the
      // buffer, and read again; each mend happens once, so this ends.
      do {
        parser.emplace();  // a new parser for every message, 1xx included
        parser->header_limit(static_cast<uint32_t>(limits_.maxHeader));
        // No limit yet: a redirect's body is never read, whatever its length.
        parser->body_limit(boost::none);
        ec = readHead(conn, buffer, *parser);
      } while (((ec == http::error::bad_version || ec == http::error::bad_status) &&
                mendStatusLine(buffer)) ||
               (ec == http::error::bad_transfer_encoding && mendCodings(buffer)));
      if (ec) return fail(to, headError(conn, ec, limits_.maxHeader));
      if (!isInterim(parser->get().result_int())) break;
      if (informational == limits_.maxInformational) {
        return fail(to, "too many 1xx informational responses");
      }
    }

    unsigned status = parser->get().result_int();
    auto location = parser->get()[http::field::location];
    if (isRedirect(status) && !location.empty()) {
      TargetResult next = resolveLocation(to.url, location);
      if (next.err) return fail(to, next.err.text());
      return Step{std::move(next.target), status, {}};
    }
    if (std::string coding = unsupportedCoding(parser->get()); !coding.empty()) {
      return fail(to, "unsupported transfer encoding: " + quoted(coding));
    }
    // A Content-Length past the limit is refused as soon as the head is read.
    if (!parser->is_done() && parser->content_length().value_or(0) > limits_.maxBody) {
      return bodyFailure(conn, http::error::body_limit);
    }
    parser->body_limit(limits_.maxBody);

    return readBody(conn, buffer, *parser);
  }

  // The stream the dialer hands over, in place of a connection.
  Error given(Connection& conn, const HttpTarget& to) {
    int fd = dialer_(to);
    if (fd < 0) return Error("dial: no stream");
    conn.adopt(fd);
    conn.givenFor(to.hostHeader);
    return Error();
  }

  // The final answer's body, piece by piece through a fixed buffer, so that
  // neither raw gzip bytes nor a growing read buffer add to what is kept.
  Step readBody(Connection& conn, beast::flat_buffer& buffer, Parser& parser) {
    std::optional<GzipDecoder> gzip;
    if (beast::iequals(parser.get()[http::field::content_encoding], "gzip")) {
      gzip.emplace(limits_.maxBody);
    }
    std::string body;
    // A large length announced is the whole storage; otherwise it grows by
    // makeRoom.
    if (auto length = parser.content_length(); length && *length > kSmallAnswer && !gzip) {
      body.reserve(static_cast<size_t>(*length) + kAnswerRoom);
    }
    // Beast reads what the buffer has room for, 512 bytes at the least:
    // 16,000 reads for an answer of 8 MiB. Only a body still to come gets
    // the room; most answers came whole with their head.
    if (!parser.is_done()) buffer.reserve(64 << 10);
    size_t raw = 0;
    char piece[16 * 1024];
    while (!parser.is_done()) {
      parser.get().body().data = piece;
      parser.get().body().size = sizeof piece;
      error_code ec;
      http::read(conn, buffer, parser, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return bodyFailure(conn, ec);
      std::string_view got(piece, sizeof piece - parser.get().body().size);
      raw += got.size();
      if (gzip) {
        if (Error err = gzip->feed(got, body)) return Step{{}, 0, {{}, std::move(err)}};
      } else {
        makeRoom(body, got.size(), limits_.maxBody);
        body.append(got);
      }
    }
    // An empty body (204, 304, a zero length) has nothing to decode.
    if (gzip && raw > 0) {
      if (Error err = gzip->finish()) return Step{{}, 0, {{}, std::move(err)}};
    }
    return Step{{}, 0, {std::move(body), {}}};
  }

  Step bodyFailure(const Connection& conn, const error_code& ec) {
    return {{}, 0, {{}, Error(bodyError(conn, ec, limits_.maxBody))}};
  }

  Step fail(const HttpTarget& to, const std::string& cause) {
    return {{}, 0, postError(to, cause)};
  }

  static constexpr const char* kOffDevice = "not a loopback address or localhost name";

  const ExchangeLimits& limits_;
  Deadline deadline_;
  Dialer dialer_;
};

}  // namespace

int tcpSocket(int family) {
  constexpr int kType = SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC;
#if defined(__i386__) || defined(__s390x__)
  // The C library would go through socketcall, whose arguments no filter
  // can read; the direct call (Linux 4.3) has them checked. An older kernel
  // lacks it and gets the C library's way.
  long fd = syscall(__NR_socket, family, kType, 0);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
#endif
  return socket(family, kType, 0);
}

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

Answer postJson(std::string_view url, std::string_view json, const ExchangeLimits& limits,
                std::optional<Deadline> deadline, Dialer dialer) {
  Deadline until = deadline.value_or(std::chrono::steady_clock::now() + limits.deadline);
  try {
    return Exchange(limits, until, dialer).run(url, json);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return {{}, Error("Post " + quoted(url) + ": " + e.what())};
  }
}

}  // namespace preflight
