// Decoding of gzip-coded answers as they are read, with a bound on the
// decoded size: the coded bytes are never held whole, and a small answer
// cannot inflate past what the report will ever need.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace preflight {

// One or more concatenated gzip members, fed piece by piece.
class GzipDecoder {
 public:
  explicit GzipDecoder(size_t limit);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes `coded` onto the end of `out`.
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
