/*
 * Runs IsK8s on files, directories, links and absent paths in a scratch directory, and compares
 * both the result and the logged line.
 */
#include "rulk/k8s_flag.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/testkit.h"

namespace preflight {
namespace {

using testkit::TempDir;

TEST(IsK8s, AnythingAtThePathCounts) {
  TempDir dir;
  dir.write("file", "");
  dir.write("dir/x", "");
  symlink((dir / "dir").c_str(), (dir / "link").c_str());
  symlink((dir / "none").c_str(), (dir / "dangling").c_str());
  // The dangling link exists itself, but following it finds nothing, so it reads as missing.
  // "file/x" fails differently, since a plain file stands where a directory is needed. In the
  // expected lines "/" binds tighter than "+", so each path is joined before the text around it.
  struct Case {
    std::string rel;
    bool want;
    std::string line;
  } cases[] = {
      {"file", true, "[rulk] " + dir / "file" + " exist\n"},
      {"dir", true, "[rulk] " + dir / "dir" + " exist\n"},
      {"link", true, "[rulk] " + dir / "link" + " exist\n"},
      {"missing", false,
       "[rulk] " + dir / "missing" + " not exist, err: stat " + dir / "missing" +
           ": no such file or directory\n"},
      {"dangling", false,
       "[rulk] " + dir / "dangling" + " not exist, err: stat " + dir / "dangling" +
           ": no such file or directory\n"},
      {"file/x", false,
       "[rulk] " + dir / "file/x" + " not exist, err: stat " + dir / "file/x" +
           ": not a directory\n"},
  };
  for (const Case& c : cases) {
    bool got = false;
    EXPECT_EQ(testkit::loggedBy([&] { got = IsK8s(dir / c.rel); }), c.line);
    EXPECT_EQ(got, c.want) << c.rel;
  }
}

}  // namespace
}  // namespace preflight
