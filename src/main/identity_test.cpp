#include "main/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/testkit.h"

namespace preflight {
namespace {

using testkit::TempDir;

// The temporary directory's file comes third, unless it is a path already
// on the list: each place is looked up once.
TEST(IdentityCandidates, TemporaryDirectoryIsThirdUnlessAlreadyListed) {
  const std::string etc = "/etc/vantu/.efuse_sn", tmp = "/tmp/.efuse_sn";
  struct Case {
    const char* tmpdir;
    std::vector<std::string> want;
  } cases[] = {
      {nullptr, {etc, tmp}},
      {"", {etc, tmp}},
      {"/tmp", {etc, tmp}},
      {"//tmp/./", {etc, tmp}},
      {"/etc/vantu/", {etc, tmp}},
      {"/var/tmp/", {etc, tmp, "/var/tmp/.efuse_sn"}},
      {"//scratch//./dir/../x", {etc, tmp, "/scratch/x/.efuse_sn"}},
      {"rel/dir", {etc, tmp, "rel/dir/.efuse_sn"}},
      {"..", {etc, tmp, "../.efuse_sn"}},
      {"tmp", {etc, tmp, "tmp/.efuse_sn"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(identityCandidates(".efuse_sn", c.tmpdir), c.want)
        << (c.tmpdir ? c.tmpdir : "(unset)");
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
