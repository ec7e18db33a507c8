#include "agent_proxy/http_body.h"

#include <limits>

#include "agent_proxy/ascii.h"

namespace preflight {

namespace {

// "SIZE[;extensions]": the size, or none for a line that is none. A size
// too large to hold reads as the largest there is, which no limit lets pass.
std::optional<uint64_t> chunkSize(std::string_view line) {
  uint64_t size = 0;
  size_t digits = 0;
  for (; digits < line.size(); ++digits) {
    char c = ascii::lower(line[digits]);
    int value = ascii::isDigit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (value < 0) break;
    size = size >> 60 ? std::numeric_limits<uint64_t>::max() : size << 4 | unsigned(value);
  }
  std::string_view rest = http::trimOws(line.substr(digits));
  if (digits == 0 || (!rest.empty() && (rest[0] != ';' || !http::isText(rest)))) {
    return std::nullopt;
  }
  return size;
}

}  // namespace

Body::Body(const Head& head, size_t limit, size_t lineLimit)
    : state_(State::close), limit_(limit), lineLimit_(lineLimit) {
  bool empty = head.status == 204 || head.status == 304;
  if (empty) {
    state_ = State::done;  // no body, whatever the head says of one
  } else if (!head.codings.empty()) {
    state_ = State::chunkLine;
  } else if (head.length) {
    // A length past the limit is refused before any storage is set aside
    // for it or any of it is read: what a peer announces costs nothing.
    left_ = *head.length;
    state_ = left_ > limit ? State::refused : State::length;
  }
  if (state_ == State::refused) return;
  if (head.gzip && !empty) {
    gzip_.emplace(limit);
  } else if (state_ == State::length && left_ > kSmallAnswer) {
    // A large length announced is the whole storage.
    body_.reserve(static_cast<size_t>(left_) + kAnswerRoom);
  }
}

// The private steps are inline, used in this file alone: the compiler may
// fold them into their few callers, as if the framings were one long
// function, while each still reads as a step of its own.
inline Error Body::fault(Fault f) const {
  switch (f) {
    case Fault::tooLarge:
      return Error("response body exceeds " + std::to_string(limit_) + " bytes");
    case Fault::badChunk:
      return Error("malformed response body: bad chunk");
    case Fault::cutShort:
      break;
  }
  return Error("unexpected EOF");
}

Error Body::feed(std::string_view pending, size_t& taken) {
  std::string_view rest = pending;
  Error err;
  starved_ = false;
  while (!err && !starved_ && state_ != State::done) err = step(rest);
  taken = pending.size() - rest.size();
  return err;
}

Error Body::end() {
  if (state_ != State::close) return fault(Fault::cutShort);
  state_ = State::done;
  return Error();
}

Error Body::finish() const {
  // An empty body (204, 304, a zero length) has nothing to decode.
  return gzip_ && raw_ > 0 ? gzip_->finish() : Error();
}

inline Error Body::step(std::string_view& rest) {
  switch (state_) {
    case State::refused:
      return fault(Fault::tooLarge);
    case State::length:
    case State::chunkData:
    case State::close:
      return data(rest);
    default:
      break;
  }
  // A line of a chunked body, once it has come whole; one longer than its
  // limit is refused as soon as that shows.
  size_t limit = state_ == State::chunkEnd ? 0 : lineLimit_;
  size_t end = scan_.nextLineEnd(rest);
  if (end == LineScan::kNone) {
    if (rest.size() > limit + 1) return fault(Fault::badChunk);  // room for a CR yet
    starved_ = true;
    return Error();
  }
  std::string_view line = http::withoutCr(rest.substr(0, end - 1));
  if (line.size() > limit) return fault(Fault::badChunk);
  rest.remove_prefix(end);
  scan_ = LineScan();
  return takeLine(line);
}

// The bytes of a length, a chunk or the rest of the stream.
inline Error Body::data(std::string_view& rest) {
  bool toClose = state_ == State::close;
  auto n = static_cast<size_t>(toClose ? rest.size() : std::min<uint64_t>(left_, rest.size()));
  std::string_view piece = rest.substr(0, n);
  rest.remove_prefix(n);
  left_ -= toClose ? 0 : n;
  if (Error err = add(piece)) return err;
  if (toClose || left_ > 0) {
    starved_ = true;
  } else {
    state_ = state_ == State::length ? State::done : State::chunkEnd;
  }
  return Error();
}

// A chunked body (RFC 9112 7.1): its chunks' data is the body; extensions
// and trailer fields are read and dropped.
inline Error Body::takeLine(std::string_view line) {
  if (state_ == State::chunkEnd) {
    state_ = State::chunkLine;
  } else if (state_ == State::trailer) {
    if (line.empty()) {
      state_ = State::done;
    } else if ((trailer_ += line.size()) > lineLimit_) {
      return fault(Fault::badChunk);
    }
  } else {
    std::optional<uint64_t> size = chunkSize(line);
    if (!size) return fault(Fault::badChunk);
    if (!fits(*size)) return fault(Fault::tooLarge);
    left_ = *size;
    state_ = *size == 0 ? State::trailer : State::chunkData;
  }
  return Error();
}

inline Error Body::add(std::string_view raw) {
  if (!fits(raw.size())) return fault(Fault::tooLarge);
  raw_ += raw.size();
  if (gzip_) return gzip_->feed(raw, body_);
  makeRoom(body_, raw.size(), limit_);
  body_.append(raw);
  return Error();
}

}  // namespace preflight
