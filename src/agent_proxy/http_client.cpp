#include "agent_proxy/http_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "agent_proxy/gzip.h"
#include "agent_proxy/wait.h"
#include "base/text.h"

namespace preflight {

namespace {

constexpr std::string_view kUserAgent = "preflight/" PREFLIGHT_VERSION;
constexpr size_t kNone = std::string_view::npos;
// How much one receive asks for: a head is small, a body may be large.
constexpr size_t kHeadRoom = 4096;
constexpr size_t kBodyRoom = 64 << 10;

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Field names and codings compare without regard to ASCII case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A byte a reason phrase, a field value or a chunk extension may hold:
// tab, space, visible ASCII and anything from 0x80 (RFC 9110 5.5).
bool isTextByte(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c != 0x7f);
}

bool isText(std::string_view s) {
  for (unsigned char c : s) {
    if (!isTextByte(c)) return false;
  }
  return true;
}

bool isTokenByte(char c) {
  char lower = lowerAscii(c);
  return isDigit(c) || (lower >= 'a' && lower <= 'z') ||
         (c && std::string_view("!#$%&'*+-.^_`|~").find(c) != kNone);
}

// A line ends at LF; a CR before it is part of the ending (RFC 9112 2.2
// lets a recipient take a bare LF, as servers' CGI scripts write it).
std::string_view withoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// How a receive on the connection ended.
enum class Got { data, end, timeout, error };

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

  // Receives what has come, up to `room` bytes, after the bytes pending.
  Got receive(size_t room) {
    compact();
    size_t had = buffer_.size();
    buffer_.resize(had + room);
    ssize_t n = 0;
    Got got = Got::timeout;
    // No receive once the deadline has passed, however much is waiting: a
    // peer that never stops sending cannot hold the exchange past it.
    while (msLeft(until_) > 0 && awaitReady(stream_.fd, POLLIN, until_)) {
      n = recv(stream_.fd, buffer_.data() + had, room, 0);
      if (n > 0) {
        got = Got::data;
        break;
      }
      if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        got = n == 0 ? Got::end : Got::error;
        error_ = errno;
        break;
      }
    }
    buffer_.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    return got;
  }

  // All of `bytes`, or the cause of the failure.
  std::string writeAll(std::string_view bytes) {
    // A new connection has room for a report: it waits only when full.
    while (!bytes.empty()) {
      ssize_t n = send(stream_.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!awaitReady(stream_.fd, POLLOUT, until_)) return "timeout writing request";
      } else if (errno != EINTR) {
        return ioError("write", errno);
      }
    }
    return {};
  }

  // "read tcp PEER: read: TEXT", the words of a failed receive.
  std::string readError() const { return ioError("read", error_); }

 private:
  std::string ioError(const char* op, int err) const {
    return std::string(op) + " tcp " + stream_.peer + ": " + op + ": " + errnoText(err);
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
  int error_ = 0;
};

// Finds where a head or a line ends in the pending bytes as they grow,
// looking at each byte once however small the pieces they come in.
class LineScan {
 public:
  // Just past the first LF at or after where the last look ended, or kNone.
  size_t nextLineEnd(std::string_view s) {
    size_t lf = s.find('\n', scanned_);
    scanned_ = lf == kNone ? s.size() : lf + 1;
    return lf == kNone ? kNone : lf + 1;
  }

  // Just past the empty line that ends a head, or kNone.
  size_t headEnd(std::string_view s) {
    for (size_t end; (end = nextLineEnd(s)) != kNone; lineStart_ = end) {
      if (withoutCr(s.substr(lineStart_, end - 1 - lineStart_)).empty()) return end;
    }
    return kNone;
  }

 private:
  size_t lineStart_ = 0;
  size_t scanned_ = 0;
};

// What the exchange needs of one answer's head.
struct Head {
  unsigned status = 0;
  std::optional<uint64_t> length;    // Content-Length
  std::vector<std::string> codings;  // transfer codings that count, in order
  bool gzip = false;                 // the first Content-Encoding is gzip
  bool encoded = false;              // a Content-Encoding has been read
  std::optional<std::string> location;
};

// Appends the transfer codings of one Transfer-Encoding value to `codings`:
// a list whose empty elements count for nothing (RFC 9110 5.6.1), nor does
// identity, which changes nothing wherever it stands. Several fields read
// as the one list they make (RFC 9110 5.3).
void appendCodings(std::string_view list, std::vector<std::string>& codings) {
  while (!list.empty()) {
    size_t comma = std::min(list.find(','), list.size());
    std::string_view coding = trimOws(list.substr(0, comma));
    list.remove_prefix(std::min(comma + 1, list.size()));
    if (!coding.empty() && !iequals(coding, "identity")) codings.emplace_back(coding);
  }
}

// A Content-Length value: digits, or a list of the same digits repeated
// (RFC 9110 8.6); false for anything else.
bool parseLength(std::string_view list, uint64_t& out) {
  std::optional<uint64_t> seen;
  while (true) {
    size_t comma = std::min(list.find(','), list.size());
    std::string_view digits = trimOws(list.substr(0, comma));
    if (digits.empty()) return false;
    // Every value up to the largest that fits reads as itself, for the
    // body limit to refuse; only one past that is no length at all.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t n = 0;
    for (char c : digits) {
      if (!isDigit(c)) return false;
      auto digit = static_cast<uint64_t>(c - '0');
      if (n > (kMax - digit) / 10) return false;
      n = n * 10 + digit;
    }
    if (seen && *seen != n) return false;
    seen = n;
    if (comma == list.size()) break;
    list.remove_prefix(comma + 1);
  }
  out = *seen;
  return true;
}

// Takes one field into `head`; what is wrong with it, or "".
std::string_view takeField(std::string_view name, std::string_view value, Head& head) {
  if (!isText(value)) return "bad value";
  if (iequals(name, "content-length")) {
    uint64_t n = 0;
    if (!parseLength(value, n) || (head.length && *head.length != n)) return "bad Content-Length";
    head.length = n;
  } else if (iequals(name, "transfer-encoding")) {
    appendCodings(value, head.codings);
  } else if (iequals(name, "content-encoding")) {
    if (!head.encoded) head.gzip = iequals(value, "gzip");
    head.encoded = true;
  } else if (iequals(name, "location")) {
    if (!head.location) head.location = std::string(value);
  }
  return {};
}

// "HTTP/1.D CODE REASON": any HTTP/1.x reads as 1.1 (RFC 9110 2.5), the
// reason may be absent. What is wrong with it, or "".
std::string_view takeStatusLine(std::string_view line, Head& head) {
  if (line.size() < 9 || !line.starts_with("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ') {
    return "bad version";
  }
  if (line.size() < 12 || !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]) ||
      (line.size() > 12 && line[12] != ' ')) {
    return "bad status";
  }
  if (!isText(line.substr(std::min<size_t>(line.size(), 13)))) return "bad reason";
  head.status =
      static_cast<unsigned>((line[9] - '0') * 100 + (line[10] - '0') * 10 + line[11] - '0');
  return {};
}

// What is wrong with the status line at the start of a head still coming,
// or "": a peer that speaks no HTTP is refused at its first bytes, not
// waited for, and a bad status line as soon as it is in.
std::string_view badStart(std::string_view start) {
  constexpr std::string_view kPattern = "HTTP/1.D ";
  for (size_t i = 0; i < std::min(start.size(), kPattern.size()); ++i) {
    if (kPattern[i] == 'D' ? !isDigit(start[i]) : start[i] != kPattern[i]) return "bad version";
  }
  size_t lf = start.find('\n');
  Head ignored;
  return lf == kNone ? std::string_view() : takeStatusLine(withoutCr(start.substr(0, lf)), ignored);
}

bool isName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!isTokenByte(c)) return false;
  }
  return true;
}

// Reads a whole head, its empty line included, into `head`: what is wrong
// with it, in the words "malformed HTTP response: " takes, or "".
std::string_view parseHead(std::string_view text, Head& head) {
  head = Head();
  std::string_view name;
  std::string value;  // of the field being read, lines folded onto it joined
  bool first = true;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = withoutCr(text.substr(0, lf));
    text.remove_prefix(lf + 1);
    if (first) {
      if (std::string_view bad = takeStatusLine(line, head); !bad.empty()) return bad;
      first = false;
      continue;
    }
    // A line folded onto the one before is part of its value (RFC 9112 5.2).
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (name.empty()) return "bad field";
      value.append(" ").append(trimOws(line));
      continue;
    }
    if (!name.empty()) {
      if (std::string_view bad = takeField(name, trimOws(value), head); !bad.empty()) return bad;
    }
    if (line.empty()) break;
    size_t colon = line.find(':');
    name = line.substr(0, colon);
    if (colon == kNone || !isName(name)) return "bad field";
    value.assign(line.substr(colon + 1));
  }
  if (!head.codings.empty() && head.length) return "bad Transfer-Encoding";
  return {};
}

// Reads the next head from `conn` into `head`: the cause of a failure, or "".
std::string readHead(Connection& conn, size_t limit, Head& head) {
  auto tooLarge = [limit] { return "response header exceeds " + std::to_string(limit) + " bytes"; };
  LineScan scan;
  for (;;) {
    std::string_view pending = conn.pending();
    if (size_t end = scan.headEnd(pending); end != kNone) {
      if (end > limit) return tooLarge();
      std::string_view bad = parseHead(pending.substr(0, end), head);
      conn.take(end);
      return bad.empty() ? std::string() : "malformed HTTP response: " + std::string(bad);
    }
    if (pending.size() >= limit) return tooLarge();
    if (std::string_view bad = badStart(pending); !bad.empty()) {
      return "malformed HTTP response: " + std::string(bad);
    }
    switch (conn.receive(kHeadRoom)) {
      case Got::data:
        break;
      case Got::end:
        return conn.pending().empty() ? "EOF" : "unexpected EOF";
      case Got::timeout:
        return "timeout awaiting response headers";
      case Got::error:
        return conn.readError();
    }
  }
}

Error bodyTooLarge(size_t limit) {
  return Error("response body exceeds " + std::to_string(limit) + " bytes");
}

// Where the final body's bytes go: counted against the limit once each,
// decoded if gzip, into storage that grows by makeRoom.
class BodySink {
 public:
  // `length`, if any, is within `limit`: readBody refuses a larger one
  // before a sink is made.
  BodySink(size_t limit, bool gzip, std::optional<uint64_t> length) : limit_(limit) {
    if (gzip) {
      gzip_.emplace(limit);
    } else if (length && *length > kSmallAnswer && fits(*length)) {
      // A large length announced is the whole storage.
      body_.reserve(static_cast<size_t>(*length) + kAnswerRoom);
    }
  }

  // Compared as the 64-bit number the peer sent: on a 32-bit device a
  // size_t would cut it.
  bool fits(uint64_t more) const { return more <= limit_ - raw_; }
  Error tooLarge() const { return bodyTooLarge(limit_); }

  Error add(std::string_view raw) {
    if (!fits(raw.size())) return tooLarge();
    raw_ += raw.size();
    if (gzip_) return gzip_->feed(raw, body_);
    makeRoom(body_, raw.size(), limit_);
    body_.append(raw);
    return Error();
  }

  // An empty body (204, 304, a zero length) has nothing to decode.
  Error finish() const { return gzip_ && raw_ > 0 ? gzip_->finish() : Error(); }
  std::string take() { return std::move(body_); }

 private:
  size_t limit_;
  size_t raw_ = 0;
  std::optional<GzipDecoder> gzip_;
  std::string body_;
};

// Receives more of the body: an error, or none when bytes came.
Error receiveBody(Connection& conn) {
  switch (conn.receive(kBodyRoom)) {
    case Got::data:
      return Error();
    case Got::end:
      return Error("unexpected EOF");
    case Got::timeout:
      return Error("timeout reading response body");
    case Got::error:
      return Error(conn.readError());
  }
  return Error();
}

Error readLength(Connection& conn, uint64_t length, BodySink& sink) {
  for (;;) {
    std::string_view pending = conn.pending();
    std::string_view piece =
        pending.substr(0, static_cast<size_t>(std::min<uint64_t>(length, pending.size())));
    conn.take(piece.size());
    length -= piece.size();
    if (Error err = sink.add(piece)) return err;
    if (length == 0) return Error();
    if (Error err = receiveBody(conn)) return err;
  }
}

Error readToClose(Connection& conn, BodySink& sink) {
  for (;;) {
    std::string_view piece = conn.pending();
    conn.take(piece.size());
    if (Error err = sink.add(piece)) return err;
    switch (conn.receive(kBodyRoom)) {
      case Got::data:
        break;
      case Got::end:
        return Error();
      case Got::timeout:
        return Error("timeout reading response body");
      case Got::error:
        return Error(conn.readError());
    }
  }
}

Error badChunk() {
  return Error("malformed response body: bad chunk");
}

// The next line of a chunked body, without its ending, once it has come
// whole; one longer than `limit` is refused as soon as that shows.
Error readLine(Connection& conn, size_t limit, std::string& line) {
  LineScan scan;
  for (;;) {
    std::string_view pending = conn.pending();
    if (size_t end = scan.nextLineEnd(pending); end != kNone) {
      std::string_view got = withoutCr(pending.substr(0, end - 1));
      if (got.size() > limit) return badChunk();
      line.assign(got);
      conn.take(end);
      return Error();
    }
    if (pending.size() > limit + 1) return badChunk();  // room for a CR yet
    if (Error err = receiveBody(conn)) return err;
  }
}

// "SIZE[;extensions]": the size, or none for a line that is none. A size
// too large to hold reads as the largest there is, which no limit lets pass.
std::optional<uint64_t> chunkSize(std::string_view line) {
  uint64_t size = 0;
  size_t digits = 0;
  for (; digits < line.size(); ++digits) {
    char c = lowerAscii(line[digits]);
    int value = isDigit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (value < 0) break;
    size = size >> 60 ? std::numeric_limits<uint64_t>::max() : size << 4 | unsigned(value);
  }
  std::string_view rest = trimOws(line.substr(digits));
  if (digits == 0 || (!rest.empty() && (rest[0] != ';' || !isText(rest)))) return std::nullopt;
  return size;
}

// A chunked body (RFC 9112 7.1): its chunks' data into `sink`; extensions
// and trailer fields are read and dropped.
Error readChunked(Connection& conn, size_t lineLimit, BodySink& sink) {
  std::string line;
  for (;;) {
    if (Error err = readLine(conn, lineLimit, line)) return err;
    std::optional<uint64_t> size = chunkSize(line);
    if (!size) return badChunk();
    if (*size == 0) break;
    if (!sink.fits(*size)) return sink.tooLarge();
    if (Error err = readLength(conn, *size, sink)) return err;
    if (Error err = readLine(conn, 0, line)) return err;
  }
  for (size_t trailer = 0;; trailer += line.size()) {
    if (trailer > lineLimit) return badChunk();
    if (Error err = readLine(conn, lineLimit, line)) return err;
    if (line.empty()) return Error();
  }
}

bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only 1xx answers are interim; any other three-digit status is final.
bool isInterim(unsigned status) {
  return status >= 100 && status <= 199;
}

// The first transfer coding of the answer other than a single final chunked,
// or "": a repeated chunked is named "chunked". Any other coding would hand
// its coded bytes on as the answer (RFC 9112 6.1, 6.3).
std::string unsupportedCoding(const std::vector<std::string>& codings) {
  if (codings.empty() || (codings.size() == 1 && iequals(codings[0], "chunked"))) return {};
  for (const std::string& coding : codings) {
    if (!iequals(coding, "chunked")) return coding;
  }
  return "chunked";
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

  Step fail(const HttpTarget& to, const std::string& cause) {
    return {{}, 0, postError(to, cause)};
  }

  Step send(const HttpTarget& to, std::string_view method, std::string_view body) {
    Stream stream;
    Deadline dialUntil = std::min(deadline_, std::chrono::steady_clock::now() + limits_.connect);
    if (Error err = dialAgent(to, dialUntil, stream)) return fail(to, err.text());
    Connection conn(std::move(stream), deadline_);  // the rest of the one budget
    if (std::string cause = conn.writeAll(requestText(method, to, body)); !cause.empty()) {
      return fail(to, cause);
    }
    Head head;
    for (int informational = 0;; ++informational) {
      if (std::string cause = readHead(conn, limits_.maxHeader, head); !cause.empty()) {
        return fail(to, cause);
      }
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
    if (std::string coding = unsupportedCoding(head.codings); !coding.empty()) {
      return fail(to, "unsupported transfer encoding: " + quoted(coding));
    }
    return Step{{}, 0, readBody(conn, head)};
  }

  // The final answer's body, framed as its head says.
  Answer readBody(Connection& conn, const Head& head) {
    bool empty = head.status == 204 || head.status == 304;
    std::optional<uint64_t> length = empty ? std::nullopt : head.length;
    // A length past the limit is refused before any storage is set aside
    // for it or any of it is read: what a peer announces costs nothing.
    if (length && *length > limits_.maxBody) return {{}, bodyTooLarge(limits_.maxBody)};
    BodySink sink(limits_.maxBody, head.gzip && !empty, length);
    Error err;
    if (empty) {
      // No body, whatever the head says of one.
    } else if (!head.codings.empty()) {
      err = readChunked(conn, limits_.maxHeader, sink);
    } else if (length) {
      err = readLength(conn, *length, sink);
    } else {
      err = readToClose(conn, sink);
    }
    if (!err) err = sink.finish();
    if (err) return {{}, std::move(err)};
    return {sink.take(), Error()};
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

Answer postJson(std::string_view url, std::string_view json, const ExchangeLimits& limits,
                std::optional<Deadline> deadline) {
  Deadline until = deadline.value_or(std::chrono::steady_clock::now() + limits.deadline);
  try {
    return Exchange(limits, until).run(url, json);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return {{}, Error("Post " + quoted(url) + ": " + e.what())};
  }
}

}  // namespace preflight
