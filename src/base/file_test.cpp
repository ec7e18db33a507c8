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

// A FIFO reads as what its writer has written so far, never waiting for
// more, within the same bound as a file.
TEST(ReadWholeFile, NeverWaitsOnAFifo) {
  TempDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(describe(readWholeFile(fifo)), "data:") << "no writer: end of file at once";
  int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(describe(readWholeFile(fifo)), "data:") << "a writer that has written nothing";
  ASSERT_EQ(write(writer, "SN1\n", 4), 4);
  EXPECT_EQ(describe(readWholeFile(fifo)), "data:SN1\n");
  ASSERT_EQ(write(writer, "12345678", 8), 8);
  EXPECT_EQ(describe(readWholeFile(fifo, 7)), "read " + fifo + ": file too large");
  close(writer);
}

// A device node is judged by its kind, links followed, and never opened:
// an open would fail for a terminal that is not ours, and would make a new
// terminal pair of /dev/ptmx, whose read would then fail for want of data.
TEST(ReadWholeFile, NeverOpensADevice) {
  TempDir dir;
  symlink("/dev/null", (dir / "null").c_str());
  symlink("/dev/ptmx", (dir / "ptmx").c_str());
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/dev/null", "data:"},
      {dir / "null", "data:"},
      {"/dev/tty", "read /dev/tty: file too large"},
      {"/dev/ptmx", "read /dev/ptmx: file too large"},
      {dir / "ptmx", "read " + dir / "ptmx" + ": file too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(readWholeFile(c.path)), c.want) << c.path;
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
