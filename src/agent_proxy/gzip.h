// Decoding of gzip-coded answers, with a bound on the decoded size so that
// a small answer cannot inflate past what the report will ever need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "main/error.h"

namespace preflight {

struct Decoded {
  std::string data;
  Error err;
};

// The decoded bytes of one or more concatenated gzip members.
Decoded gunzip(std::string_view coded, size_t limit);

}  // namespace preflight
