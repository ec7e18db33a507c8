/*
 * Checks the candidate list from literal names alone, then runs readFile over real files in a
 * scratch directory.
 */
#include "main/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/testkit.h"

namespace preflight {
namespace {

using testkit::TempDir;

// A third path comes out normalised: in "//scratch//./dir/../x" the doubled slashes and "." go and
// "dir/.." cancels, which leaves "/scratch/x", while a leading ".." stays.
TEST(IdentityCandidates, TemporaryDirectoryIsThird) {
  struct Case {
    const char* tmpdir;
    std::string third;
  } cases[] = {
      {nullptr, "/tmp/.efuse_sn"},         {"", "/tmp/.efuse_sn"},
      {"/var/tmp/", "/var/tmp/.efuse_sn"}, {"//scratch//./dir/../x", "/scratch/x/.efuse_sn"},
      {"rel/dir", "rel/dir/.efuse_sn"},    {"..", "../.efuse_sn"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = {"/etc/vantu/.efuse_sn", "/tmp/.efuse_sn", c.third};
    EXPECT_EQ(identityCandidates(".efuse_sn", c.tmpdir), want) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

TEST(ReadFile, FirstReadableCandidateDecides) {
  TempDir dir;
  dir.write("serial", "SN-0001\n");
  dir.write("empty", "");
  dir.write("blank", " \r\n");
  dir.write("d/x", "");
  std::string missing = dir / "missing", serial = dir / "serial", empty = dir / "empty",
              blank = dir / "blank", directory = dir / "d";
  // An empty or blank file still counts as readable and ends the search with "", though "serial"
  // follows it; a missing path or a directory is passed over.
  struct Case {
    std::vector<std::string> paths;
    std::string want;
  } cases[] = {
      {{missing, serial}, "SN-0001"}, {{directory, missing, serial}, "SN-0001"},
      {{empty, serial}, ""},          {{blank, serial}, ""},
      {{missing, directory}, ""},     {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(readFile(c.paths), c.want);
}

TEST(ReadFile, KeepsBytesInside) {
  TempDir dir;
  // The length 8 is given because the bytes include a NUL; trimming takes the tab, space and
  // newline and leaves 5.
  std::string key = dir.write("key", std::string("\tk\0e\xFFy \n", 8));
  EXPECT_EQ(readFile(std::vector{key}), std::string("k\0e\xFFy", 5));
}

}  // namespace
}  // namespace preflight
