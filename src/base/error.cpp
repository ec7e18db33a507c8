#include "base/error.h"

#include <cctype>
#include <cstring>

namespace preflight {

std::string errnoText(int errnum) {
  // strerrordesc_np ignores the locale, so the text is the same on every device.
  const char* desc = strerrordesc_np(errnum);
  std::string text = desc ? desc : "errno " + std::to_string(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error fileError(const char* op, std::string_view path, int errnum) {
  std::string message = op;
  message += ' ';
  message += path;
  message += ": ";
  message += errnoText(errnum);
  return Error(std::move(message));
}

}  // namespace preflight
