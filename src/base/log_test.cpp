/*
 * Checks that line making is exact, in its stamp, message and storage, and that output to a full
 * pipe waits within a budget and then drops. The line tests pass a fixed time and a default zone,
 * so each expected text is a constant. The output tests share the global outputWaitBudget: each
 * swaps in its own value and puts the old one back.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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
  // The late start makes the writer meet a full pipe and poll.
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
  writeOut(out.fds[1], line);
  reader.join();
  EXPECT_TRUE(got.ends_with(line));
  // Only the time spent waiting is charged, so most of the 5000 ms should remain.
  EXPECT_GT(outputWaitBudget, std::chrono::milliseconds(0));
  outputWaitBudget = saved;
}

TEST(WriteOut, GivesUpOnceTheWaitBudgetIsSpent) {
  FullPipe out;
  auto saved = std::exchange(outputWaitBudget, std::chrono::milliseconds(30));
  writeOut(out.fds[1], "lost\n");
  // Nobody reads, so poll times out and the whole remainder is charged, which gives exactly zero.
  EXPECT_EQ(outputWaitBudget, std::chrono::milliseconds(0));
  writeOut(out.fds[1], "lost at once\n");
  outputWaitBudget = saved;
  EXPECT_EQ(out.drain().find("lost"), std::string::npos);
}

}  // namespace
}  // namespace preflight
