// Message templates and white-space trimming, shared by the log, the
// identity load and the version check.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace preflight {

// One value for a "%v" placeholder, in its natural text form. Text is
// viewed, not copied (every line of the log passes here): an Arg lives only
// in the braces of the call that takes it, as its value does.
class Arg {
 public:
  Arg(std::string_view s) : view_(s) {}
  Arg(const char* s) : view_(s) {}
  Arg(const std::string& s) : view_(s) {}
  Arg(bool b) : view_(b ? "true" : "false") {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Arg(I n) : number_(std::to_string(n)), isNumber_(true) {}
  Arg(const Error& e) : view_(e.text()) {}

  std::string_view text() const { return isNumber_ ? std::string_view(number_) : view_; }

 private:
  std::string_view view_;
  std::string number_;
  bool isNumber_ = false;
};

// Replaces each "%v" in `format` with the next argument. A placeholder left
// without a value reads "%!v(MISSING)", so a slip shows instead of crashing.
std::string expand(std::string_view format, std::initializer_list<Arg> args);

// The text in double quotes, escaped so that a peer's text can neither
// break or forge a log line nor hide or reorder what follows it: quotes and
// backslashes behind a backslash; \a \b \f \n \r \t \v for those bytes;
// \xHH for other control bytes, DEL and every byte that starts no valid
// UTF-8 sequence; \uHHHH for the C1 controls and the invisible and
// bidirectional format characters; any other valid UTF-8 as it is.
std::string quoted(std::string_view s);

// Removes leading and trailing white space: ASCII and the other Unicode
// White_Space characters where the bytes at the ends are valid UTF-8.
std::string_view trimSpace(std::string_view s);

}  // namespace preflight
