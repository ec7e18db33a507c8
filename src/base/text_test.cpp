/*
 * Pins down how templates take their values and which bytes count as white space at the ends of a
 * text.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace preflight {
namespace {

TEST(Expand, FillsPlaceholdersInOrder) {
  EXPECT_EQ(expand("检查通过，可以启动", {}), "检查通过，可以启动");
  EXPECT_EQ(expand("检查失败，不用启动 %v %v", {true, false}), "检查失败，不用启动 true false");
  EXPECT_EQ(expand("sn: %v, rkey: %v", {"", size_t{0}}), "sn: , rkey: 0");
  EXPECT_EQ(expand("err: %v", {Error()}), "err: <nil>");
  EXPECT_EQ(expand("err: %v", {Error("open /x: no such file or directory")}),
            "err: open /x: no such file or directory");
  EXPECT_EQ(expand("%v", {int64_t{-42}}), "-42");
  // Only "%v" is a placeholder; a lone percent sign and "%d" stay as text.
  EXPECT_EQ(expand("100% %d %v", {"a"}), "100% %d a");
}

// The search runs over the format alone, so a value that reads "%v" does not use up the next
// argument.
TEST(Expand, ValuesAreNotExpandedAgain) {
  EXPECT_EQ(expand("%v|%v", {"%v", "b"}), "%v|b");
}

TEST(Expand, MissingValueShows) {
  EXPECT_EQ(expand("a %v b %v", {"x"}), "a x b %!v(MISSING)");
}

// White space is judged by whole UTF-8 sequences. In "x\x85" the last byte is a continuation byte,
// so the scan steps back to "x", which decodes to one byte rather than two, and nothing is
// trimmed.
TEST(TrimSpace, Table) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"1.1.22\n", "1.1.22"},
      {" \t\r\n\v\f1.1.22 \n", "1.1.22"},
      {"a b\nc", "a b\nc"},
      {" \n \n", ""},
      {"\xC2\x85"
       "x"
       "\xC2\xA0",
       "x"},  // U+0085, U+00A0
      {"\xE3\x80\x80"
       "x"
       "\xE2\x80\xA8\xE2\x80\x8A",
       "x"},                                           // U+3000 / U+2028, U+200A
      {"\xE1\x9A\x80x\xE2\x81\x9F\xE2\x80\xAF", "x"},  // U+1680 / U+205F, U+202F
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // U+200B is no white space
      {"\xA0x\xA0", "\xA0x\xA0"},                      // bare 0xA0 is not UTF-8
      {"\xC0\xA0x", "\xC0\xA0x"},                      // overlong space
      {"x\x85", "x\x85"},
      {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
      {"\r", ""},
  };
  // PrintToString keeps control and invalid bytes readable when a row fails.
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << ::testing::PrintToString(c.in);
}

}  // namespace
}  // namespace preflight
