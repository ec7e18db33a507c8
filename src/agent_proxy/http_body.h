// The final answer's body, framed as its head says (a length, chunks, or
// the rest of the stream), counted against a limit once each byte and
// decoded if gzip; apart from any connection: it is fed the bytes pending
// as they grow and takes what it can, so that every framing is one state
// machine, whatever pieces the bytes come in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent_proxy/gzip.h"
#include "agent_proxy/http_head.h"
#include "base/error.h"

namespace preflight {

class Body {
 public:
  // `limit` bounds the body, raw and decoded; `lineLimit` a chunk's line
  // and a chunked body's trailer.
  Body(const Head& head, size_t limit, size_t lineLimit);

  // Takes what it can of `pending`, the bytes received and not yet taken:
  // how many it took goes to `taken`. An error ends the body.
  Error feed(std::string_view pending, size_t& taken);
  // The stream has ended: the end of a body read to it, early otherwise.
  Error end();
  bool done() const { return state_ == State::done; }

  // Once done: whether a gzip body ended where a member did.
  Error finish() const;
  std::string take() { return std::move(body_); }

 private:
  enum class State { refused, length, chunkLine, chunkData, chunkEnd, trailer, close, done };
  // What can go wrong with the framing; fault() holds the words.
  enum class Fault { tooLarge, badChunk, cutShort };
  Error fault(Fault f) const;

  Error step(std::string_view& rest);
  Error data(std::string_view& rest);
  Error takeLine(std::string_view line);
  Error add(std::string_view raw);
  // Compared as the 64-bit number the peer sent: on a 32-bit device a
  // size_t would cut it.
  bool fits(uint64_t more) const { return more <= limit_ - raw_; }

  State state_;
  size_t limit_;
  size_t lineLimit_;
  uint64_t left_ = 0;  // of the length or the chunk
  size_t trailer_ = 0;
  LineScan scan_;         // of the line being read
  bool starved_ = false;  // the bytes pending are not enough for a step
  size_t raw_ = 0;
  std::optional<GzipDecoder> gzip_;
  std::string body_;
};

}  // namespace preflight
