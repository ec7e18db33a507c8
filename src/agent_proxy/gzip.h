// Decoding of gzip-coded answers as they are read, with a bound on the
// decoded size: the coded bytes are never held whole, and a small answer
// cannot inflate past what the report will ever need. Also how an answer's
// storage grows, decoded or not, so that a large one is held once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace preflight {

// Storage a large answer keeps past its bytes, so that the line that logs
// it can be made around it in place.
inline constexpr size_t kAnswerRoom = 4096;
// Up to this size an answer grows as strings do: its log line copies it,
// which costs less than the room would.
inline constexpr size_t kSmallAnswer = 64 << 10;

// Makes room in `out` for `more` bytes of an answer of at most `limit`. A
// small one grows as strings do; past kSmallAnswer its storage is set at
// once to the limit and kAnswerRoom (address space, resident only as it
// fills): a string that doubles copies itself and holds twice its size
// meanwhile.
void makeRoom(std::string& out, size_t more, size_t limit);

// One or more concatenated gzip members, fed piece by piece.
class GzipDecoder {
 public:
  explicit GzipDecoder(size_t limit);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes `coded` onto the end of `out`, growing it by makeRoom.
  Error feed(std::string_view coded, std::string& out);
  // Whether the input ended where a member did.
  Error finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  size_t limit_;
};

struct Decoded {
  std::string data;
  Error err;
};

// All of `coded` at once.
Decoded gunzip(std::string_view coded, size_t limit);

}  // namespace preflight
