#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/testkit.h"
#include "base/zone.h"

namespace preflight {
namespace {

TEST(LogLine, StampThenMessage) {
  timespec t{1797316945, 5000000};
  EXPECT_EQ(logLine(t, Zone(), "检查通过，可以启动", {}),
            "[2026-12-15 06:42:25.005] 检查通过，可以启动\n");
  EXPECT_EQ(logLine(t, Zone(), "", {}), "[2026-12-15 06:42:25.005] \n");
  EXPECT_EQ(logLine(t, Zone(), "a\nb %v", {"c\n"}), "[2026-12-15 06:42:25.005] a\nb c\n\n");
}

TEST(Log, OneLineOnStandardOutput) {
  std::string out = testkit::loggedBy([] { log("[rulk] %v exist", {"/etc/vantu/enable_k8s"}); });
  EXPECT_EQ(out, "[rulk] /etc/vantu/enable_k8s exist\n");
}

TEST(WriteOut, IgnoresAClosedReader) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  writeOut(fds[1], "lost\n");
  writeOut(-1, "lost\n");
  close(fds[1]);
}

}  // namespace
}  // namespace preflight
