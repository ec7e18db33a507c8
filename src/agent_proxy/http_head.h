// An answer's head read from its bytes, apart from any connection: what the
// exchange needs of its fields, or what is wrong with it. A peer's head is
// the most hostile text the run reads, so its reading stands alone, fed
// whole or as it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace preflight {

// What the exchange needs of one answer's head.
struct Head {
  unsigned status = 0;
  std::optional<uint64_t> length;    // Content-Length
  std::vector<std::string> codings;  // transfer codings that count, in order
  bool gzip = false;                 // the first Content-Encoding is gzip
  bool encoded = false;              // a Content-Encoding has been read
  std::optional<std::string> location;
};

struct HeadResult {
  Head head;
  Error err;  // "malformed HTTP response: WHAT"
};

// A whole head, its empty line included.
HeadResult parseHead(std::string_view text);

// What is wrong with the status line at the start of a head still coming:
// a peer that speaks no HTTP is refused at its first bytes, not waited for,
// and a bad status line as soon as it is in.
Error badStart(std::string_view start);

// The transfer coding the exchange cannot read: any but a single final
// chunked, which would hand its coded bytes on as the answer (RFC 9112
// 6.1, 6.3); "unsupported transfer encoding: "CODING"".
Error unsupportedCoding(const Head& head);

// Finds where a head or a line ends in bytes as they grow, looking at each
// byte once however small the pieces they come in.
class LineScan {
 public:
  static constexpr size_t kNone = std::string_view::npos;

  // Just past the first LF at or after where the last look ended, or kNone.
  size_t nextLineEnd(std::string_view s);
  // Just past the empty line that ends a head, or kNone.
  size_t headEnd(std::string_view s);

 private:
  size_t lineStart_ = 0;
  size_t scanned_ = 0;
};

// The field syntax heads and chunked bodies share.
namespace http {

// Without the spaces and tabs at either end.
std::string_view trimOws(std::string_view s);

// Whether every byte may stand in a reason phrase, a field value or a chunk
// extension: tab, space, visible ASCII and anything from 0x80 (RFC 9110 5.5).
bool isText(std::string_view s);

// A line ends at LF; a CR before it is part of the ending (RFC 9112 2.2
// lets a recipient take a bare LF, as servers' CGI scripts write it).
std::string_view withoutCr(std::string_view line);

}  // namespace http

}  // namespace preflight
