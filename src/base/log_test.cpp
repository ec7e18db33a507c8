#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "base/zone.h"
#include "support/testkit.h"

namespace preflight {
namespace {

TEST(LogLine, StampThenMessage) {
  timespec t{1797316945, 5000000};
  EXPECT_EQ(logLine(t, Zone(), "检查通过，可以启动", {}),
            "[2026-12-15 06:42:25.005] 检查通过，可以启动\n");
  // An empty message still leaves the space after the bracket.
  EXPECT_EQ(logLine(t, Zone(), "", {}), "[2026-12-15 06:42:25.005] \n");
  EXPECT_EQ(logLine(t, Zone(), "a\nb %v", {"c\n"}), "[2026-12-15 06:42:25.005] a\nb c\n\n");
  // A value is printed as it is, placeholders and all.
  EXPECT_EQ(logLine(t, Zone(), "%v", {"100%v %!"}), "[2026-12-15 06:42:25.005] 100%v %!\n");
  // Past a 32-bit time_t, and past 32 unsigned bits.
  EXPECT_EQ(stamp(timespec{2147483648, 999999999}, Zone()), "2038-01-19 03:14:08.999");
  // 4354819200 is above 4294967295, so a 32-bit count anywhere on the way would wrap to another
  // date.
  EXPECT_EQ(stamp(timespec{4354819200, 0}, Zone()), "2108-01-01 00:00:00.000");
}

TEST(LogLine, MadeAroundALargeValueInItsOwnStorage) {
  timespec t{1797316945, 5000000};
  std::string bulk(1 << 20, 'a');
  std::string want = logLine(t, Zone(), "data: %v, err: %v", {bulk, "<nil>"});
  // The line adds 45 bytes: 32 before the value and 13 after it. This room must exist before the
  // data pointer is taken, or growth would move the text.
  bulk.reserve(bulk.size() + 4096);
  const char* storage = bulk.data();
  logLineAround(t, Zone(), "data: %v, err: %v", bulk, {"<nil>"});
  EXPECT_EQ(bulk, want);
  EXPECT_EQ(bulk.data(), storage);
  // Without room it is still the line, in storage of its own.
  std::string small = "x";
  // The first placeholder takes x, the rest expands with y alone, and the third finds no value.
  logLineAround(t, Zone(), "%v%v|%v", small, {"y"});
  EXPECT_EQ(small, "[2026-12-15 06:42:25.005] xy|%!v(MISSING)\n");
}

TEST(Log, OneLineOnStandardOutput) {
  std::string out = testkit::loggedBy([] { log("[rulk] %v exist", {"/etc/vantu/enable_k8s"}); });
  EXPECT_EQ(out, "[rulk] /etc/vantu/enable_k8s exist\n");
}

TEST(Log, ALineAroundAValue) {
  std::string out =
      testkit::loggedBy([] { logAround("data: %v, err: %v", std::string("ok"), {"<nil>"}); });
  EXPECT_EQ(out, "data: ok, err: <nil>\n");
}

// A pipe of one page, non-blocking on the writing side, already full.
struct FullPipe {
  FullPipe() {
    EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    // Ends when write fails because nothing more fits; a blocking end would hang here.
    for (ssize_t n; (n = write(fds[1], std::string(4096, 'f').data(), 4096)) > 0;) {
      filled += static_cast<size_t>(n);
    }
  }
  ~FullPipe() { close(fds[0]), close(fds[1]); }
  // Relies on a non-blocking read end: read fails once the pipe is empty, while the write end is
  // still open.
  std::string drain() {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<size_t>(n));
    return got;
  }
  int fds[2];
  size_t filled = 0;
};

TEST(WriteOut, WaitsForASlowReaderOfANonBlockingOutput) {
  FullPipe out;
  fcntl(out.fds[0], F_SETFL, 0);  // the reader blocks; only the writer is non-blocking
  std::string line(20000, 'x');
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buf[4096];
    // Reads until all has come, or until nothing more comes for a second.
    pollfd p{out.fds[0], POLLIN, 0};
    while (got.size() < out.filled + line.size() && poll(&p, 1, 1000) > 0) {
      ssize_t n = read(out.fds[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  auto saved = std::exchange(outputWaitBudget, std::chrono::milliseconds(5000));
  Output to{out.fds[1]};
  writeOut(to, line);
  reader.join();
  EXPECT_TRUE(got.ends_with(line));
  EXPECT_GT(outputWaitBudget, std::chrono::milliseconds(0));
  outputWaitBudget = saved;
}

TEST(WriteOut, GivesUpOnceTheWaitBudgetIsSpent) {
  FullPipe out;
  auto saved = std::exchange(outputWaitBudget, std::chrono::milliseconds(30));
  Output to{out.fds[1]};
  writeOut(to, "lost\n");
  EXPECT_EQ(outputWaitBudget, std::chrono::milliseconds(0));
  writeOut(to, "lost at once\n");
  outputWaitBudget = saved;
  EXPECT_EQ(out.drain().find("lost"), std::string::npos);
}

// What has come through `fd` so far, without waiting.
std::string readNow(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

// An output that stops taking a line, whole or in part, and takes more
// again afterwards: space freed on a full disk, a reader back, a size limit
// raised. `fd` is what the run writes to, `reader` what came through;
// `spare` holds the pipe's writing end while `fd` stands for something else.
struct Sink {
  int fd = -1, reader = -1, spare = -1;
  std::string got;
  size_t filled = 0;
};

Sink pipeSink() {
  int p[2];
  EXPECT_EQ(pipe2(p, O_NONBLOCK), 0);
  fcntl(p[1], F_SETPIPE_SZ, 4096);
  return {dup(p[1]), p[0], p[1], {}, 0};
}

// `fd` stands for `other` until healed.
void standFor(Sink& sink, int other) {
  dup2(other, sink.fd);
  close(other);
}

void healPipe(Sink& sink) {
  dup2(sink.spare, sink.fd);
}

rlimit savedSizeLimit() {
  rlimit r{};
  getrlimit(RLIMIT_FSIZE, &r);
  return r;
}

// Once a line cannot go out whole, nothing after it goes out, though the
// output would take it: what arrives is a prefix of what was meant, never
// lines with a middle lost (a verdict after dropped lines) nor a line glued
// to the rest of one cut short.
TEST(WriteOut, ALineThatCannotGoOutWholeCutsTheOutput) {
  const std::string first = "[2026-12-15 06:48:39.265] sn: SN0001, rkey: 32\n";
  const std::string second = "[2026-12-15 06:48:39.266] [rulk] /etc/vantu/enable_k8s exist\n";
  const std::string third = "[2026-12-15 06:48:39.266] 检查通过，可以启动\n";
  struct Case {
    const char* name;
    size_t kept;  // how much of the second line arrives
    Sink (*open)();
    void (*stop)(Sink&);
    void (*heal)(Sink&);
  } cases[] = {
      {"no space left on the device", 0, pipeSink,
       [](Sink& s) { standFor(s, ::open("/dev/full", O_WRONLY | O_CLOEXEC)); }, healPipe},
      {"a reader that went away", 0, pipeSink,
       [](Sink& s) {
         int p[2];
         ASSERT_EQ(pipe(p), 0);
         close(p[0]);
         standFor(s, p[1]);
       },
       healPipe},
      {"the wait budget spent on a full non-blocking pipe", 0, pipeSink,
       [](Sink& s) {
         outputWaitBudget = std::chrono::milliseconds(0);
         while (write(s.fd, "f", 1) == 1) ++s.filled;
       },
       [](Sink& s) {
         // The filler is no line of the run's: taken out of what came.
         s.got += readNow(s.reader);
         s.got.resize(s.got.size() - s.filled);
       }},
      {"a short write, then a file at its size limit", 5,
       [] {
         // Removed with `dir`; the descriptors keep the file.
         testkit::TempDir dir;
         std::string path = dir.write("log", "");
         int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         return Sink{fd, ::open(path.c_str(), O_RDONLY | O_CLOEXEC), -1, {}, 0};
       },
       [](Sink& s) {
         rlimit r = savedSizeLimit();
         r.rlim_cur = lseek(s.fd, 0, SEEK_CUR) + 5;
         setrlimit(RLIMIT_FSIZE, &r);
       },
       [](Sink&) {
         rlimit r = savedSizeLimit();
         r.rlim_cur = r.rlim_max;
         setrlimit(RLIMIT_FSIZE, &r);
       }},
  };
  auto savedPipe = signal(SIGPIPE, SIG_IGN);
  auto savedSize = signal(SIGXFSZ, SIG_IGN);
  rlimit sizeLimit = savedSizeLimit();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto savedBudget = outputWaitBudget;
    Sink sink = c.open();
    Output out{sink.fd};
    writeOut(out, first);
    c.stop(sink);
    writeOut(out, second);
    c.heal(sink);
    writeOut(out, third);
    outputWaitBudget = savedBudget;
    close(sink.fd);
    if (sink.spare >= 0) close(sink.spare);
    sink.got += readNow(sink.reader);
    close(sink.reader);
    EXPECT_TRUE(out.cut);
    EXPECT_EQ(sink.got, first + second.substr(0, c.kept));
  }
  setrlimit(RLIMIT_FSIZE, &sizeLimit);
  signal(SIGPIPE, savedPipe);
  signal(SIGXFSZ, savedSize);
}

}  // namespace
}  // namespace preflight
