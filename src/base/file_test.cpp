#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/testkit.h"

namespace preflight {
namespace {

using testkit::TempDir;

std::string describe(const FileContent& f) {
  return f.err ? f.err.text() : "data:" + f.data;
}

// While it lives, the process may open one more descriptor and no other.
class OneSpareDescriptor {
 public:
  OneSpareDescriptor() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(lowest);
    rlimit one = saved_;
    one.rlim_cur = static_cast<rlim_t>(lowest) + 1;
    setrlimit(RLIMIT_NOFILE, &one);
  }
  ~OneSpareDescriptor() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Every way a read can go gives the same content and the same errors.
struct Way {
  const char* name;
  FileContent (*read)(const std::string& path, size_t limit);
};

const Way kWays[] = {
    {"ThroughProc",
     [](const std::string& path, size_t limit) { return readWholeFile(path, limit); }},
    {"OneSpareDescriptor",
     [](const std::string& path, size_t limit) {
       OneSpareDescriptor spare;
       return readWholeFile(path, limit);
     }},
    {"KernelBefore36",
     [](const std::string& path, size_t limit) {
       // fstat of an O_PATH descriptor, as Linux before 3.6 answers it.
       auto ebadf = [](int, struct stat*) {
         errno = EBADF;
         return -1;
       };
       return readWholeFile(path, limit, ebadf);
     }},
};

class ReadWholeFile : public testing::TestWithParam<Way> {
 protected:
  FileContent read(const std::string& path, size_t limit = kMaxFileBytes) {
    return GetParam().read(path, limit);
  }
};

INSTANTIATE_TEST_SUITE_P(, ReadWholeFile, testing::ValuesIn(kWays),
                         [](const testing::TestParamInfo<Way>& way) { return way.param.name; });

TEST_P(ReadWholeFile, ContentOrTheWholeErrorText) {
  TempDir dir;
  dir.write("sn", "SN123\n");
  dir.write("d/x", "");
  symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str());
  symlink((dir / "loop").c_str(), (dir / "loop").c_str());
  symlink("sn", (dir / "relative").c_str());
  symlink("../relative", (dir / "d/up").c_str());
  struct Case {
    std::string rel, want;
  } cases[] = {
      {"sn", "data:SN123\n"},
      {"d/up", "data:SN123\n"},
      {"d/x", "data:"},
      {"missing", "open " + dir / "missing" + ": no such file or directory"},
      {"d", "read " + dir / "d" + ": is a directory"},
      {"dangling", "open " + dir / "dangling" + ": no such file or directory"},
      {"loop", "open " + dir / "loop" + ": too many levels of symbolic links"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(read(dir / c.rel)), c.want) << c.rel;
}

// A FIFO reads as what its writer has written so far, never waiting for
// more, within the same bound as a file.
TEST_P(ReadWholeFile, NeverWaitsOnAFifo) {
  TempDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(describe(read(fifo)), "data:") << "no writer: end of file at once";
  int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(describe(read(fifo)), "data:") << "a writer that has written nothing";
  ASSERT_EQ(write(writer, "SN1\n", 4), 4);
  EXPECT_EQ(describe(read(fifo)), "data:SN1\n");
  ASSERT_EQ(write(writer, "12345678", 8), 8);
  EXPECT_EQ(describe(read(fifo, 7)), "read " + fifo + ": file too large");
  close(writer);
}

// A device node is judged by its kind, links followed, and never opened:
// an open would fail for a terminal that is not ours, and would make a new
// terminal pair of /dev/ptmx, whose read would then fail for want of data.
TEST_P(ReadWholeFile, NeverOpensADevice) {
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
  for (const Case& c : cases) EXPECT_EQ(describe(read(c.path)), c.want) << c.path;
}

TEST_P(ReadWholeFile, StopsAtTheLimit) {
  TempDir dir;
  std::string exact = dir.write("exact", "12345678");
  EXPECT_EQ(describe(read(exact, 8)), "data:12345678");
  EXPECT_EQ(describe(read(exact, 7)), "read " + exact + ": file too large");
  EXPECT_EQ(describe(read("/dev/zero")), "read /dev/zero: file too large");
}

// What `f` returns, run in a child with no controlling terminal, where an
// open of /dev/tty fails (ENXIO) and so shows in the text.
std::string withoutTerminal(const std::function<std::string()>& f) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    setsid();
    std::string out = f();
    ssize_t ignored = write(fds[1], out.data(), out.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return out;
}

// Where the look-up cannot be reopened through /proc, the path is opened
// again: a file swapped since for anything else, a link to a device above
// all, is never opened and fails as a swap.
TEST(ReadByPath, OpensOnlyTheFileLookedAt) {
  TempDir dir;
  std::string path = dir / "sn";
  std::string swapped = "open " + path + ": resource temporarily unavailable";
  struct Case {
    const char* name;
    void (*swap)(const TempDir& dir);
    std::string want;
  } cases[] = {
      {"left as it was", [](const TempDir&) {}, "data:SN1\n"},
      {"moved and linked to",
       [](const TempDir& dir) {
         rename((dir / "sn").c_str(), (dir / "moved").c_str());
         symlink("moved", (dir / "sn").c_str());
       },
       "data:SN1\n"},
      {"replaced by another file",
       [](const TempDir& dir) {
         rename(dir.write("other", "SN2\n").c_str(), (dir / "sn").c_str());
       },
       swapped},
      {"replaced by a link to a device",
       [](const TempDir& dir) {
         unlink((dir / "sn").c_str());
         symlink("/dev/tty", (dir / "sn").c_str());
       },
       swapped},
      {"removed", [](const TempDir& dir) { unlink((dir / "sn").c_str()); },
       "open " + path + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    dir.write("sn", "SN1\n");
    struct stat looked {};
    ASSERT_EQ(stat(path.c_str(), &looked), 0);
    c.swap(dir);
    auto readAgain = [&] { return describe(readByPath(path, &looked, 64)); };
    EXPECT_EQ(withoutTerminal(readAgain), c.want) << c.name;
    unlink((dir / "sn").c_str());
  }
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
