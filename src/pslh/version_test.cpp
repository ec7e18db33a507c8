/*
 * Pins the byte order of versions, then the walk over two version files in a scratch directory.
 * The walk is judged by its result and by its exact log lines, so a skipped file, a reworded
 * message or a needless read of the second file shows up.
 */
#include "pslh/version.h"

#include <gtest/gtest.h>

#include "support/testkit.h"

namespace preflight {
namespace {

using testkit::TempDir;

TEST(VersionAtOrBelow, ComparesBytesNotComponents) {
  // "1.1.3" is above "1.1.22" because '3' beats '2' at the fifth byte, and "1.10.0" because '0'
  // beats '.' at the fourth. "1.1.2" is a prefix of the minimum and so below it; "1.1.22-rc1"
  // extends it and is above.
  struct Case {
    std::string_view version;
    bool want;
  } cases[] = {
      {"1.1.22", true},      {"1.1.22-rc1", false}, {"1.1.3", false}, {"1.10.0", false},
      {"1.1.2", true},       {"0.9.9", true},       {"1.1.21", true}, {"1.2.0", false},
      {"1.1.22\xFF", false}, {"\xC3\xA9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(versionAtOrBelow(c.version, "1.1.22"), c.want) << c.version;
}

TEST(IsPslh, WalksTheVersionFiles) {
  TempDir dir;
  std::string first = dir / "vantu/version", second = dir / "app/version";
  auto noFile = [](const std::string& p) {
    return "[pslh] read [" + p + "] file err: open " + p + ": no such file or directory\n";
  };
  auto end = [](std::string_view cur, bool result) {
    return "[pslh] IsPslh() end, min version: 1.1.22, cur version: " + std::string(cur) +
           ", isPslh: " + (result ? "true" : "false") + "\n";
  };
  // With "1.2.0" first, the "1.1.0" behind it would match but is not consulted: the first content
  // decides.
  struct Case {
    const char* firstContent;  // nullptr: no file
    const char* secondContent;
    bool want;
    std::string lines;
  } cases[] = {
      {nullptr, "1.1.22\n", true, noFile(first) + end("1.1.22", true)},
      {" \n\n", "1.1.2", true,
       "[pslh] the file [" + first + "] content is empty\n" + end("1.1.2", true)},
      {"1.2.0", "1.1.0", false, end("1.2.0", false)},
      {"1.1.22-rc1", nullptr, false, end("1.1.22-rc1", false)},
      {nullptr, nullptr, false, noFile(first) + noFile(second) + end("", false)},
      {"", "", false,
       "[pslh] the file [" + first + "] content is empty\n[pslh] the file [" + second +
           "] content is empty\n" + end("", false)},
  };
  for (const Case& c : cases) {
    // Both directories go before each case, so that nullptr really means no file and nothing is
    // left from the case before.
    std::filesystem::remove_all(dir / "vantu");
    std::filesystem::remove_all(dir / "app");
    if (c.firstContent) dir.write("vantu/version", c.firstContent);
    if (c.secondContent) dir.write("app/version", c.secondContent);
    const char* files[] = {first.c_str(), second.c_str()};
    bool got = false;
    EXPECT_EQ(testkit::loggedBy([&] { got = IsPslh(files); }), c.lines);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace preflight
