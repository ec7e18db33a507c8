#include "base/file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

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
    {"AsUsual", [](const std::string& path, size_t limit) { return readWholeFile(path, limit); }},
    {"OneSpareDescriptor",
     [](const std::string& path, size_t limit) {
       OneSpareDescriptor spare;
       return readWholeFile(path, limit);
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
  symlink("d", (dir / "dirlink").c_str());
  dir.write("d/e/y", "Y\n");
  symlink((dir / "d/e/y").c_str(), (dir / "deep").c_str());
  symlink("dirlink/e/y", (dir / "via-dirlink").c_str());
  symlink("d/missing/y", (dir / "lost").c_str());
  std::string tooLong(NAME_MAX + 1, 'n');
  struct Case {
    std::string rel, want;
  } cases[] = {
      {"sn", "data:SN123\n"},
      {"d/up", "data:SN123\n"},
      {"d/x", "data:"},
      // Links and failures among the directories before the last name.
      {"dirlink/x", "data:"},
      {"dirlink/../sn", "data:SN123\n"},
      {"missing/d/x", "open " + dir / "missing/d/x" + ": no such file or directory"},
      {"sn/d/x", "open " + dir / "sn/d/x" + ": not a directory"},
      {"d/up/x", "open " + dir / "d/up/x" + ": not a directory"},
      {"dangling/x", "open " + dir / "dangling/x" + ": no such file or directory"},
      {"loop/d/x", "open " + dir / "loop/d/x" + ": too many levels of symbolic links"},
      {tooLong + "/d/x", "open " + dir / tooLong + "/d/x: file name too long"},
      // ... and in a link's target
      {"deep", "data:Y\n"},
      {"via-dirlink", "data:Y\n"},
      {"lost", "open " + dir / "lost" + ": no such file or directory"},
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

// A relative path is walked from the working directory, which every read
// leaves as it found it (one with no descriptor to spare walks in it).
TEST_P(ReadWholeFile, RelativePathsFromTheWorkingDirectory) {
  TempDir dir;
  dir.write("sn", "SN123\n");
  dir.write("d/x", "X");
  symlink("../sn", (dir / "d/up").c_str());
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::filesystem::path here = std::filesystem::current_path();
  struct Case {
    std::string rel, want;
  } cases[] = {
      {"sn", "data:SN123\n"},
      {"d/up", "data:SN123\n"},
      {"./d/../d/x", "data:X"},
      {"d/", "read d/: is a directory"},
      {"sn/", "open sn/: not a directory"},
      {"", "open : no such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(read(c.rel)), c.want) << c.rel;
    EXPECT_EQ(std::filesystem::current_path(), here) << c.rel;
  }
  std::filesystem::current_path(before);
}

// In a directory that others may write, only what no other user can have
// put there is read: a link of the run's user or of the directory's owner
// where that is root, a file of root or of the run's user with no other
// name. A directory another user owns is theirs to change, whatever its
// mode: a TMPDIR they made, holding their link to a root-only key, is such
// a one. Elsewhere another user's link or file reads as usual.
TEST_P(ReadWholeFile, NoOtherUsersPlantWhereOthersMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's files takes root";
  constexpr uid_t kOther = 65534;
  TempDir dir;
  std::string secret = dir.write("secret", "S3CRET\n");
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;
  } dirs[] = {{"public", 01777, 0}, {"theirs", 01777, kOther},   {"group", 0770, 0},
              {"own", 0755, 0},     {"their-755", 0755, kOther}, {"their-775", 0775, kOther}};
  for (const auto& d : dirs) {
    ASSERT_EQ(mkdir((dir / d.name).c_str(), 0), 0);
    ASSERT_EQ(chmod((dir / d.name).c_str(), d.mode), 0);
    ASSERT_EQ(chown((dir / d.name).c_str(), d.owner, d.owner), 0);
  }
  std::string refused = ": may be another user's, in a directory others may write";
  // kind: a link to the secret, a link to the directory that holds it, a
  // plain file, a hard link to the secret
  enum Kind { kLink, kDirLink, kFile, kHardLink };
  struct Case {
    std::string rel;
    Kind kind;
    uid_t owner;
    std::string want;
  } cases[] = {
      {"public/root-link", kLink, 0, "data:S3CRET\n"},
      {"public/other-link", kLink, kOther, refused},
      {"public/other-dir-link/secret", kDirLink, kOther, refused},
      // the link with more directories after it
      {"public/other-deep-link/own/../secret", kDirLink, kOther, refused},
      {"public/root-file", kFile, 0, "data:PLANT\n"},
      {"public/other-file", kFile, kOther, refused},
      {"public/hard-link", kHardLink, 0, refused},
      {"theirs/owner-link", kLink, kOther, refused},
      {"theirs/owner-file", kFile, kOther, refused},
      {"their-755/owner-link", kLink, kOther, refused},
      {"their-755/owner-dir-link/secret", kDirLink, kOther, refused},
      {"their-755/owner-file", kFile, kOther, refused},
      {"their-755/hard-link", kHardLink, 0, refused},
      {"their-755/root-link", kLink, 0, "data:S3CRET\n"},
      {"their-755/root-file", kFile, 0, "data:PLANT\n"},
      {"their-775/owner-link", kLink, kOther, refused},
      {"their-775/owner-file", kFile, kOther, refused},
      {"group/other-link", kLink, kOther, refused},
      {"group/other-file", kFile, kOther, refused},
      {"own/other-link", kLink, kOther, "data:S3CRET\n"},
      {"own/other-file", kFile, kOther, "data:PLANT\n"},
  };
  for (const Case& c : cases) {
    std::string made = dir / c.rel.substr(0, c.rel.find('/', c.rel.find('/') + 1));
    int made_it = c.kind == kLink       ? symlink(secret.c_str(), made.c_str())
                  : c.kind == kDirLink  ? symlink(dir.path().c_str(), made.c_str())
                  : c.kind == kHardLink ? link(secret.c_str(), made.c_str())
                                        : (dir.write(c.rel, "PLANT\n"), 0);
    if (c.kind != kHardLink && made_it == 0) made_it = lchown(made.c_str(), c.owner, c.owner);
    ASSERT_EQ(made_it, 0) << c.rel;
    std::string want = c.want == refused ? "open " + dir / c.rel + refused : c.want;
    EXPECT_EQ(describe(read(dir / c.rel)), want) << c.rel;
  }
}

// Run as another user, that user's own link and file in a directory others
// may write read as root's would, and a third user's do not; in a directory
// of the run's user's own that no one else may write, a third user's read
// as they do elsewhere.
TEST(ReadWholeFileAsAnotherUser, ItsOwnPlantsAreRead) {
  if (geteuid() != 0) GTEST_SKIP() << "changing user takes root";
  constexpr uid_t kRun = 65534, kThird = 65533;
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string target = dir.write("target", "T\n");
  ASSERT_EQ(mkdir((dir / "pub").c_str(), 0), 0);
  ASSERT_EQ(chmod((dir / "pub").c_str(), 01777), 0);
  ASSERT_EQ(mkdir((dir / "mine").c_str(), 0755), 0);
  ASSERT_EQ(chown((dir / "mine").c_str(), kRun, kRun), 0);
  dir.write("mine/third-file", "M\n");
  ASSERT_EQ(chown((dir / "mine/third-file").c_str(), kThird, kThird), 0);
  ASSERT_EQ(symlink(target.c_str(), (dir / "mine/third-link").c_str()), 0);
  ASSERT_EQ(lchown((dir / "mine/third-link").c_str(), kThird, kThird), 0);
  for (uid_t owner : {kRun, kThird}) {
    std::string name = dir / ("pub/" + std::to_string(owner));
    dir.write("pub/" + std::to_string(owner) + "-file", "R\n");
    ASSERT_EQ(chown((name + "-file").c_str(), owner, owner), 0);
    ASSERT_EQ(symlink(target.c_str(), (name + "-link").c_str()), 0);
    ASSERT_EQ(lchown((name + "-link").c_str(), owner, owner), 0);
  }
  std::string got = withoutTerminal([&] {
    if (setgroups(0, nullptr) != 0 || setresgid(kRun, kRun, kRun) != 0 ||
        setresuid(kRun, kRun, kRun) != 0)
      return std::string("no change of user");
    std::string out;
    for (uid_t owner : {kRun, kThird}) {
      for (const char* kind : {"-file", "-link"}) {
        out += describe(readWholeFile(dir / ("pub/" + std::to_string(owner) + kind))) + "\n";
      }
    }
    for (const char* name : {"mine/third-file", "mine/third-link"})
      out += describe(readWholeFile(dir / name)) + "\n";
    return out;
  });
  std::string refused = ": may be another user's, in a directory others may write\n";
  EXPECT_EQ(got, "data:R\n\ndata:T\n\nopen " + dir / "pub/65533-file" + refused + "open " +
                     dir / "pub/65533-link" + refused + "data:M\n\ndata:T\n\n");
}

// Whether `a` and `b` swapped places, at once. The system call itself: not
// every C library has a wrapper for it (musl 1.2.3 has none).
bool swapNames(const std::string& a, const std::string& b) {
#ifndef RENAME_EXCHANGE
  constexpr unsigned RENAME_EXCHANGE = 1 << 1;  // <linux/fs.h>
#endif
  return syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// What reading `path` 3000 times gives while `a` and `b` swap places as
// fast as they can, each outcome once, in a child without a controlling
// terminal (so that an open of /dev/tty would fail with ENXIO and show).
std::set<std::string> readWhileSwapping(const std::function<FileContent()>& read,
                                        const std::string& a, const std::string& b) {
  std::string seen = withoutTerminal([&] {
    std::atomic<bool> stop = false;
    int swaps = 0;
    std::thread swapper([&] {
      while (!stop) swaps += swapNames(a, b);
    });
    std::string all;
    for (int i = 0; i < 3000; ++i) {
      std::string outcome = describe(read()) + "|";
      if (all.find(outcome) == std::string::npos) all += outcome;
    }
    stop = true;
    swapper.join();
    // Each name back in its place.
    if (swaps % 2) swapNames(a, b);
    // Reads while nothing swapped would prove nothing: an outcome no case
    // allows.
    if (swaps == 0) all += "no swap at all|";
    return all;
  });
  std::set<std::string> outcomes;
  for (size_t at = 0, end; (end = seen.find('|', at)) != std::string::npos; at = end + 1)
    outcomes.insert(seen.substr(at, end - at));
  return outcomes;
}

// A name may be swapped at any time: a directory already walked, here for a
// link to /dev where "tty" names a device, and the file itself between its
// look and its open, here for a hard link that would not be read (another
// name of a file, in a directory others may write). The read goes on in the
// directory it holds, or follows the link and judges the device, and reads
// only the file it judged; it never opens a device.
TEST_P(ReadWholeFile, NamesSwappedUnderTheWalk) {
  TempDir dir;
  std::string tty = dir.write("d/tty", "A\n");
  ASSERT_EQ(symlink("/dev", (dir / "dev").c_str()), 0);
  std::string sn = dir.write("public/sn", "A\n");
  ASSERT_EQ(chmod((dir / "public").c_str(), 01777), 0);
  ASSERT_EQ(link(dir.write("planted", "BBBB\n").c_str(), (dir / "public/other").c_str()), 0);
  auto failed = [](const std::string& path, const char* text) {
    return "open " + path + ": " + text;
  };
  struct Case {
    std::string path;
    const char *a, *b;
    std::set<std::string> allowed;
  } cases[] = {
      {tty,
       "d",
       "dev",
       {"data:A\n", "read " + tty + ": file too large",
        // the swap seen between two looks at "d"
        failed(tty, "not a directory"), failed(tty, "invalid argument"),
        failed(tty, "no such file or directory")}},
      {sn,
       "public/sn",
       "public/other",
       {"data:A\n", failed(sn, "may be another user's, in a directory others may write"),
        failed(sn, "resource temporarily unavailable")}},
  };
  for (const Case& c : cases) {
    auto readIt = [&] { return read(c.path, 64); };
    for (const std::string& outcome : readWhileSwapping(readIt, dir / c.a, dir / c.b))
      EXPECT_TRUE(c.allowed.count(outcome)) << c.a << " swapped: " << outcome;
  }
}

// A read with no descriptor to spare stands in the working directory and
// puts it back by name. Where that name no longer leads to it (the way there
// closed to the run's user, another directory mounted in its place), the
// read still gives its file, and from then on a relative path fails as in a
// working directory that was removed, rather than start from the directory
// the walk was left in; an absolute path reads as usual.
TEST(ReadWholeFileWithOneSpareDescriptor, WorkingDirectoryPutBackOrLost) {
  if (geteuid() != 0) GTEST_SKIP() << "changing user and mounting take root";
  constexpr uid_t kRun = 65534;
  TempDir dir;  // only root may pass through it
  std::string here = dir / "here";
  dir.write("here/sn", "SN\n");
  dir.write("here/d/x", "X\n");
  dir.write("here/d/sn", "WALKED\n");
  TempDir elsewhere;
  ASSERT_EQ(chmod(elsewhere.path().c_str(), 0755), 0);
  std::string absolute = elsewhere.write("abs", "A\n");
  std::string lost = "open sn: no such file or directory|stat sn: no such file or directory|";
  struct Case {
    const char* name;
    std::function<bool()> breakWay;  // false when it cannot be done here
    std::string want;
  } cases[] = {
      {"nothing in the way", [] { return true; }, "data:X\n|data:SN\n|<nil>|data:A\n"},
      {"the way closed to the run's user",
       [] {
         return setgroups(0, nullptr) == 0 && setresgid(kRun, kRun, kRun) == 0 &&
                setresuid(kRun, kRun, kRun) == 0;
       },
       "data:X\n|" + lost + "data:A\n"},
      {"another directory mounted in its place",
       [&] {
         if (unshare(CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
             mount("tmpfs", dir.path().c_str(), "tmpfs", 0, nullptr) != 0)
           return false;
         dir.write("here/sn", "MOUNTED\n");
         return true;
       },
       "data:X\n|" + lost + "data:A\n"},
  };
  for (const Case& c : cases) {
    std::string got = withoutTerminal([&] {
      if (chdir(here.c_str()) != 0) return std::string("no working directory");
      if (!c.breakWay()) return std::string("cannot");
      OneSpareDescriptor spare;
      std::string out = describe(readWholeFile("d/x")) + "|";
      out += describe(readWholeFile("sn")) + "|" + statPath("sn").text() + "|";
      return out + describe(readWholeFile(absolute));
    });
    if (got == "cannot") {
      std::cout << "skipped here: " << c.name << "\n";
      continue;
    }
    EXPECT_EQ(got, c.want) << c.name;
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
