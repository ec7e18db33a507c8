#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/testkit.h"

namespace preflight {
namespace {

using testkit::TempDir;

std::string describe(const FileContent& f) {
  return f.err ? f.err.text() : "data:" + f.data;
}

TEST(ReadWholeFile, ContentOrTheWholeErrorText) {
  TempDir dir;
  dir.write("sn", "SN123\n");
  dir.write("d/x", "");
  symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str());
  symlink((dir / "loop").c_str(), (dir / "loop").c_str());
  struct Case {
    std::string rel, want;
  } cases[] = {
      {"sn", "data:SN123\n"},
      {"d/x", "data:"},
      {"missing", "open " + dir / "missing" + ": no such file or directory"},
      {"d", "read " + dir / "d" + ": is a directory"},
      {"dangling", "open " + dir / "dangling" + ": no such file or directory"},
      {"loop", "open " + dir / "loop" + ": too many levels of symbolic links"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(readWholeFile(dir / c.rel)), c.want) << c.rel;
}

TEST(ReadWholeFile, NeverWaitsOnAFifo) {
  TempDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(describe(readWholeFile(fifo)), "data:") << "no writer: end of file at once";
  int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(describe(readWholeFile(fifo)), "read " + fifo + ": resource temporarily unavailable");
  close(writer);
}

TEST(ReadWholeFile, StopsAtTheLimit) {
  TempDir dir;
  std::string exact = dir.write("exact", "12345678");
  EXPECT_EQ(describe(readWholeFile(exact, 8)), "data:12345678");
  EXPECT_EQ(describe(readWholeFile(exact, 7)), "read " + exact + ": file too large");
  EXPECT_EQ(describe(readWholeFile("/dev/zero")), "read /dev/zero: file too large");
}

TEST(StatPath, FollowsLinks) {
  TempDir dir;
  dir.write("f", "");
  symlink((dir / "f").c_str(), (dir / "link").c_str());
  symlink((dir / "none").c_str(), (dir / "dangling").c_str());
  EXPECT_FALSE(statPath(dir / "f"));
  EXPECT_FALSE(statPath(dir / "link"));
  EXPECT_EQ(statPath(dir / "dangling").text(),
            "stat " + dir / "dangling" + ": no such file or directory");
}

}  // namespace
}  // namespace preflight
