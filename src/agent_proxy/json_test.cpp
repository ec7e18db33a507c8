/*
 * Compares the JSON and base64 output with exact expected strings, covering escapes, malformed
 * UTF-8, padding and member order.
 */
#include "agent_proxy/json.h"

#include <gtest/gtest.h>

namespace preflight {
namespace {

// Malformed input gives one replacement per byte, so the truncated "\xE6\xA3" becomes two. The
// control row passes its length because the text begins with a NUL. DEL is not escaped.
TEST(JsonQuote, EscapingRules) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"<a href=x>&amp;", R"("\u003ca href=x\u003e\u0026amp;")"},
      {"/path/\x7f", "\"/path/\x7f\""},
      {"检查失败，不用启动 true false", "\"检查失败，不用启动 true false\""},
      {"\xF0\x9F\x98\x80 \xC3\xA9", "\"\xF0\x9F\x98\x80 \xC3\xA9\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\x80\xBF", R"("\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xE6\xA3", R"("\ufffd\ufffd")"},                      // truncated
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                   // a real U+FFFD stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(jsonQuote(c.in), c.want) << ::testing::PrintToString(c.in);
}

// "\xFB\xFF" splits into sextets 62, 63 and 60, hence "+/8" and one "=".
TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      // RFC 4648 section 10, then both letters past "9" and a NUL.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
      {"\xFF\xFF\xFF", "////"},
      {std::string_view("\0\0", 2), "AAA="},
  };
  for (const Case& c : cases) EXPECT_EQ(base64(c.in), c.want);
}

// Nests an object with a negative number to show that commas are tracked separately for each
// object.
TEST(JsonObject, CompactInOrder) {
  JsonObject inner;
  inner.integer("n", -7).text("s", "x");
  EXPECT_EQ(JsonObject().text("a", "1").integer("b", 0).object("c", inner).str(),
            R"({"a":"1","b":0,"c":{"n":-7,"s":"x"}})");
  // With no members, the opening and closing braces alone must still form a valid object.
  EXPECT_EQ(JsonObject().str(), "{}");
}

}  // namespace
}  // namespace preflight
