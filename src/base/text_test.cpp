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

TEST(Quoted, Table) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", R"("")"},
      {"/tunnel/route?a=1", R"("/tunnel/route?a=1")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x01\x1b[2K\x1f\x7f", 8), R"("\x00\x01\x1b[2K\x1f\x7f")"},
      // Valid UTF-8 that prints stays as it is, four-byte sequences too.
      {"检查失败 h\xc3\xbc \xf0\x9f\x98\x80", "\"检查失败 h\xc3\xbc \xf0\x9f\x98\x80\""},
      // No spaces and punctuation next to the escaped ranges are escaped.
      {"\xc2\xa0\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xef\xbb\xbe",
       "\"\xc2\xa0\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xef\xbb\xbe\""},
      // Bytes that start no valid sequence: stray, cut short, overlong,
      // surrogate, past U+10FFFF; a valid character after them still shows.
      {"\xc3", R"("\xc3")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xe2\x80x", R"("\xe2\x80x")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\x80\xc3\xbc", "\"\\x80\xc3\xbc\""},
      // C1 controls (U+009B is the one-character CSI) and the characters
      // that show nothing or reorder the line.
      {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", R"("\u0080\u0085\u009b\u009f")"},
      {"\xc2\xad\xd8\x9c\xe1\xa0\x8e", R"("\u00ad\u061c\u180e")"},
      {"\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f",
       R"("\u200b\u200c\u200d\u200e\u200f")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"a\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae"
       "b",
       R"("a\u202a\u202b\u202c\u202d\u202eb")"},
      {"\xe2\x81\xa0\xe2\x81\xa4\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\xe2\x81\xaf",
       R"("\u2060\u2064\u2066\u2067\u2068\u2069\u206f")"},
      {"\xef\xbb\xbf\xef\xbf\xb9\xef\xbf\xbb", R"("\ufeff\ufff9\ufffb")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted(c.in), c.want) << ::testing::PrintToString(c.in);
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
