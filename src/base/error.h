// An error travels next to a result as a value: either none, or a message
// that the caller logs before it carries on. Nothing in the run throws one.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <utility>

// The stamps, the report's time and every file size must stay right past
// 2038 on 32-bit boards too (built with _TIME_BITS=64 _FILE_OFFSET_BITS=64).
static_assert(sizeof(time_t) == 8, "time_t must hold 64 bits");
static_assert(sizeof(off_t) == 8, "off_t must hold 64 bits");

namespace preflight {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  explicit operator bool() const { return message_.has_value(); }
  // The message, or "<nil>" when there is no error: the form the log prints.
  const std::string& text() const {
    static const std::string nil = "<nil>";
    return message_ ? *message_ : nil;
  }

 private:
  std::optional<std::string> message_;
};

// The system's description of an errno value, first letter in lower case
// ("no such file or directory"); the one place such texts are made.
std::string errnoText(int errnum);

// "OP PATH: TEXT", the form of every failed file operation's message.
Error fileError(const char* op, std::string_view path, int errnum);

}  // namespace preflight
