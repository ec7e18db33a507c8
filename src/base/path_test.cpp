/*
 * Runs cleanPath and joinPath over tables of input and expected text, covering rooted, relative
 * and empty paths.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace preflight {
namespace {

// In "../a/../.." the leading ".." is kept, "a" is cut by the next one, and the last has nothing
// left to cut, so it is appended: "../..".
TEST(CleanPath, Table) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/tmp/", "/tmp"},
      {"/var//tmp/./x", "/var/tmp/x"},
      {"/a/b/../c", "/a/c"},
      {"/../x", "/x"},
      {"/a/../..", "/"},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"a/./b/", "a/b"},
      {"./", "."},
      {"a/..", "."},
      {"../a/..", ".."},
      {"../a/../..", "../.."},
      {"ab/cd/../../ef", "ef"},
      {"/ab/cd/../../ef/..", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

// The root row joins to "//.efuse_sn" before cleaning, which collapses the double slash.
TEST(JoinPath, Table) {
  struct Case {
    std::string_view dir, want;
  } cases[] = {
      {"/tmp", "/tmp/.efuse_sn"},
      {"/var/tmp/", "/var/tmp/.efuse_sn"},
      {"//scratch//./dir/../x", "/scratch/x/.efuse_sn"},
      {"scratch", "scratch/.efuse_sn"},
      {"..", "../.efuse_sn"},
      {"/", "/.efuse_sn"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.dir, ".efuse_sn"), c.want) << c.dir;
}

}  // namespace
}  // namespace preflight
