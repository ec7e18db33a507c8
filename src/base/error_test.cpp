#include "base/error.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

namespace preflight {
namespace {

// The words the run has always printed: the C library's own description with
// its first letter in lower case, "errno N" for a value it does not know.
std::string wordsBefore(int errnum) {
  const char* desc = strerrordesc_np(errnum);
  if (!desc) return "errno " + std::to_string(errnum);
  std::string text = desc;
  text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Past every number the C library describes on any target (MIPS's reach 1133),
// and the values no call returns.
TEST(ErrnoText, SameWordsAsTheCLibraryForEveryValue) {
  std::vector<int> values = {-1, -ENOENT, INT_MIN, INT_MAX, 0xFFFF, 0x10000 + ENOENT};
  for (int n = 0; n < 4096; ++n) values.push_back(n);
  int described = 0;
  for (int n : values) {
    EXPECT_EQ(errnoText(n), wordsBefore(n)) << "errno " << n;
    described += strerrordesc_np(n) != nullptr;
  }
  // The comparison covered the C library's descriptions, not only its
  // fallback.
  EXPECT_GT(described, 100);
}

}  // namespace
}  // namespace preflight
