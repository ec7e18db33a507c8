#include "agent_proxy/http_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "agent_proxy/http_body.h"
#include "agent_proxy/http_head.h"
#include "agent_proxy/wait.h"
#include "base/text.h"

namespace preflight {

namespace {

constexpr std::string_view kUserAgent = "preflight/" PREFLIGHT_VERSION;

// `Post "URL": CAUSE`, the words of every failed exchange.
Error failedPost(std::string_view url, const std::string& cause) {
  return Error("Post " + quoted(url) + ": " + cause);
}

// How much one receive asks for: a head is small, a body may be large.
constexpr size_t kHeadRoom = 4096;
constexpr size_t kBodyRoom = 64 << 10;

// The connection's bytes as they arrive, in whatever pieces: those received
// and not yet taken wait in one buffer. Every wait ends by one deadline.
class Connection {
 public:
  Connection(Stream stream, Deadline until) : stream_(std::move(stream)), until_(until) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(stream_.fd); }

  std::string_view pending() const { return std::string_view(buffer_).substr(taken_); }
  void take(size_t n) { taken_ += n; }
  // Whether the peer has ended the stream.
  bool ended() const { return ended_; }

  // Receives what has come, up to `room` bytes, after the bytes pending; or
  // the end of the stream (ended()). A receive that fails gives "read tcp
  // PEER: read: TEXT"; one that finds nothing by the deadline, `timeout`.
  Error receive(size_t room, const char* timeout) {
    compact();
    size_t had = buffer_.size();
    buffer_.resize(had + room);
    ssize_t n = 0;
    int err = -1;  // nothing came by the deadline
    // No receive once the deadline has passed, however much is waiting: a
    // peer that never stops sending cannot hold the exchange past it.
    while (msLeft(until_) > 0 && awaitReady(stream_.fd, POLLIN, until_)) {
      n = recv(stream_.fd, buffer_.data() + had, room, 0);
      if (n >= 0) {
        ended_ = n == 0;
        err = 0;
        break;
      }
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        err = errno;
        break;
      }
    }
    buffer_.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (err < 0) return Error(timeout);
    return err == 0 ? Error() : ioError("read", err);
  }

  // All of `bytes`, or the cause of the failure.
  Error writeAll(std::string_view bytes) {
    // A new connection has room for a report: it waits only when full.
    while (!bytes.empty()) {
      ssize_t n = send(stream_.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!awaitReady(stream_.fd, POLLOUT, until_)) return Error("timeout writing request");
      } else if (errno != EINTR) {
        return ioError("write", errno);
      }
    }
    return Error();
  }

 private:
  Error ioError(const char* op, int err) const {
    return Error(std::string(op) + " tcp " + stream_.peer + ": " + op + ": " + errnoText(err));
  }

  // Drops the bytes taken, so that the buffer holds only what is pending.
  void compact() {
    if (taken_ == buffer_.size()) {
      buffer_.clear();
    } else {
      buffer_.erase(0, taken_);
    }
    taken_ = 0;
  }

  Stream stream_;
  Deadline until_;
  std::string buffer_;
  size_t taken_ = 0;
  bool ended_ = false;
};

// The next head on `conn`, read as its bytes come and refused as soon as
// they show it bad or too large.
HeadResult readHead(Connection& conn, size_t limit) {
  auto tooLarge = [limit] {
    return HeadResult{{}, Error("response header exceeds " + std::to_string(limit) + " bytes")};
  };
  LineScan scan;
  for (;;) {
    std::string_view pending = conn.pending();
    if (size_t end = scan.headEnd(pending); end != LineScan::kNone) {
      if (end > limit) return tooLarge();
      HeadResult r = parseHead(pending.substr(0, end));
      conn.take(end);
      return r;
    }
    if (pending.size() >= limit) return tooLarge();
    if (Error bad = badStart(pending)) return {{}, std::move(bad)};
    if (Error err = conn.receive(kHeadRoom, "timeout awaiting response headers")) {
      return {{}, std::move(err)};
    }
    if (conn.ended()) return {{}, Error(conn.pending().empty() ? "EOF" : "unexpected EOF")};
  }
}

// The final answer's body on `conn`, framed as `head` says.
Answer readBody(Connection& conn, const Head& head, const ExchangeLimits& limits) {
  Body body(head, limits.maxBody, limits.maxHeader);
  Error err;
  while (!err && !body.done()) {
    size_t taken = 0;
    err = body.feed(conn.pending(), taken);
    conn.take(taken);
    if (err || body.done()) break;
    err = conn.receive(kBodyRoom, "timeout reading response body");
    if (!err && conn.ended()) err = body.end();
  }
  if (!err) err = body.finish();
  if (err) return {{}, std::move(err)};
  return {body.take(), Error()};
}

bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only 1xx answers are interim; any other three-digit status is final.
bool isInterim(unsigned status) {
  return status >= 100 && status <= 199;
}

// What one request in the chain came to.
struct Step {
  std::optional<HttpTarget> next;  // a redirect to follow
  unsigned status = 0;             // of the redirect
  Answer answer;                   // otherwise the final answer or an error
};

class Exchange {
 public:
  Exchange(const ExchangeLimits& limits, Deadline deadline)
      : limits_(limits), deadline_(deadline) {}

  Answer run(const HttpTarget& first, std::string_view json) {
    if (first.addresses.empty()) return postError(first, kOffDevice);
    const HttpTarget* to = &first;
    HttpTarget next;  // where the last redirect pointed
    std::string_view method = "POST", body = json;
    for (int request = 1;; ++request) {
      Step step = send(*to, method, body);
      if (!step.next) return std::move(step.answer);
      // Named by the target it would have gone to next, the one not followed.
      if (request == limits_.maxRequests) {
        return postError(*step.next, "stopped after " + std::to_string(request) + " redirects");
      }
      // The agent is a local service: nothing it says may carry the signed
      // report, or anything else, off this host.
      if (step.next->addresses.empty()) {
        return postError(*step.next, std::string("redirect refused: ") + kOffDevice);
      }
      if (step.status != 307 && step.status != 308) method = "GET", body = {};
      next = std::move(*step.next);
      to = &next;
    }
  }

 private:
  static Answer postError(const HttpTarget& to, const std::string& cause) {
    return {{}, failedPost(to.url, cause)};
  }

  static Step fail(const HttpTarget& to, const std::string& cause) {
    return {{}, 0, postError(to, cause)};
  }

  Step send(const HttpTarget& to, std::string_view method, std::string_view body) {
    Stream stream;
    Deadline dialUntil = std::min(deadline_, std::chrono::steady_clock::now() + limits_.connect);
    if (Error err = dialAgent(to, dialUntil, stream)) return fail(to, err.text());
    Connection conn(std::move(stream), deadline_);  // the rest of the one budget
    if (Error err = conn.writeAll(requestText(method, to, body))) return fail(to, err.text());
    Head head;
    for (int informational = 0;; ++informational) {
      HeadResult r = readHead(conn, limits_.maxHeader);
      if (r.err) return fail(to, r.err.text());
      head = std::move(r.head);
      if (!isInterim(head.status)) break;
      if (informational == limits_.maxInformational) {
        return fail(to, "too many 1xx informational responses");
      }
    }
    // A redirect's body is never read, whatever its length or coding.
    if (isRedirect(head.status) && head.location && !head.location->empty()) {
      TargetResult next = resolveLocation(to.url, *head.location);
      if (next.err) return fail(to, next.err.text());
      return Step{std::move(next.target), head.status, {}};
    }
    if (Error err = unsupportedCoding(head)) return fail(to, err.text());
    return Step{{}, 0, readBody(conn, head, limits_)};
  }

  static constexpr const char* kOffDevice = "not a loopback address or localhost name";

  const ExchangeLimits& limits_;
  Deadline deadline_;
};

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

Answer postJson(const HttpTarget& to, std::string_view json, const ExchangeLimits& limits,
                std::optional<Deadline> deadline) {
  Deadline until = deadline.value_or(std::chrono::steady_clock::now() + limits.deadline);
  try {
    return Exchange(limits, until).run(to, json);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return {{}, failedPost(to.url, e.what())};
  }
}

Answer postJson(std::string_view url, std::string_view json, const ExchangeLimits& limits,
                std::optional<Deadline> deadline) {
  TargetResult to = parseHttpUrl(url);
  if (to.err) return {{}, failedPost(url, to.err.text())};
  return postJson(to.target, json, limits, deadline);
}

}  // namespace preflight
