#include "base/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

namespace preflight {
namespace {

struct Recorded {
  int number;
  const char* words;
};
// What glibc says for each value, recorded (scripts/lib/record-errno-words):
// a build of the tests on another C library has no such words of its own.
constexpr Recorded kGlibcWords[] = {
#include "base/error_test_words.inc"
};

// The words the run has always printed: glibc's description with its first
// letter in lower case, "errno N" for a value it does not know.
std::string wordsBefore(int errnum) {
  for (const Recorded& r : kGlibcWords) {
    if (r.number != errnum) continue;
    std::string text = r.words;
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
  }
  return "errno " + std::to_string(errnum);
}

// Past every number the C library describes on any target (MIPS's reach 1133),
// and the values no call returns.
std::vector<int> everyValue() {
  std::vector<int> values = {-1, -ENOENT, INT_MIN, INT_MAX, 0xFFFF, 0x10000 + ENOENT};
  for (int n = 0; n < 4096; ++n) values.push_back(n);
  return values;
}

TEST(ErrnoText, SameWordsAsGlibcForEveryValue) {
  for (int n : everyValue()) EXPECT_EQ(errnoText(n), wordsBefore(n)) << "errno " << n;
  // The comparison covered glibc's descriptions, not only its fallback.
  EXPECT_GT(std::size(kGlibcWords), 100u);
}

#ifdef __GLIBC__
// The record is what this glibc says, value for value.
TEST(ErrnoText, RecordedWordsAreThisGlibcs) {
  for (int n : everyValue()) {
    const char* desc = strerrordesc_np(n);
    const Recorded* r = std::find_if(std::begin(kGlibcWords), std::end(kGlibcWords),
                                     [n](const Recorded& r) { return r.number == n; });
    EXPECT_EQ(r == std::end(kGlibcWords) ? "(none)" : r->words, std::string(desc ? desc : "(none)"))
        << "errno " << n;
  }
}
#endif

}  // namespace
}  // namespace preflight
