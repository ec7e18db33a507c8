#include "main/entry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent_proxy/report.h"
#include "base/log.h"
#include "support/test_agent.h"

namespace preflight {
namespace {

// The entry in a child whose SIGPIPE is at its default and whose standard
// output is a pipe nobody reads any more, as when a boot abandons it: the
// run must go on past its log lines to the report, and end with status 0.
TEST(Entry, AnAbandonedOutputDoesNotEndTheRun) {
  testkit::TestAgent agent({testkit::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(fds[1], STDOUT_FILENO);
    entry([&] {
      log("sn: %v, rkey: %v", {"SN", 0});
      Send("检查失败，不用启动 true false", {}, agent.url());
      log("检查失败，不用启动 true false");
    });
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(agent.requests().size(), 1u);
}

}  // namespace
}  // namespace preflight
