// A compact JSON object writer for the report: members in the order they
// are added, no spaces, texts escaped so that they are safe inside HTML too
// and every invalid UTF-8 byte is replaced, as the receiving side expects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace preflight {

// `text` as a JSON string, quotes included.
std::string jsonQuote(std::string_view text);

// Standard base64 with "=" padding.
std::string base64(std::string_view bytes);

class JsonObject {
 public:
  JsonObject& text(std::string_view key, std::string_view value);
  JsonObject& integer(std::string_view key, int64_t value);
  JsonObject& object(std::string_view key, const JsonObject& value);
  // The finished object.
  std::string str() const { return out_ + "}"; }

 private:
  void key(std::string_view k);
  std::string out_ = "{";
};

}  // namespace preflight
