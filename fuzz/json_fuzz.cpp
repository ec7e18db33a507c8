// The JSON writer's texts must parse back, with any JSON parser, to the
// input with invalid UTF-8 replaced by U+FFFD, and never carry a raw
// control byte or an HTML-special character.
#include <nlohmann/json.hpp>

#include "agent_proxy/json.h"
#include "utf8_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string quoted = preflight::jsonQuote(in);
  for (unsigned char c : quoted) {
    if (c < 0x20 || c == '<' || c == '>' || c == '&') __builtin_trap();
  }
  auto parsed = nlohmann::json::parse(quoted, nullptr, false);
  if (!parsed.is_string()) __builtin_trap();
  if (parsed.get<std::string>() != preflight::fuzz::replaceInvalid(in)) __builtin_trap();
  return 0;
}
