#include "main/entry.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent_proxy/report.h"
#include "base/log.h"

namespace preflight {
namespace {

// A listening socket on 127.0.0.1 served by no thread: fork() is only safe
// in a process with one thread (another could hold the allocator's lock).
struct Listener {
  Listener() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    listen(fd, 1);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd); }
  // Takes one request, answers it, and returns its first bytes; empty when
  // none comes within 10 s.
  std::string answerOne(std::string_view answer) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return {};
    int conn = accept(fd, nullptr, nullptr);
    char buf[4096];
    ssize_t n = read(conn, buf, sizeof buf);
    write(conn, answer.data(), answer.size());
    close(conn);
    return std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
};

// The entry in a child whose SIGPIPE is at its default and whose standard
// output is a pipe nobody reads any more, as when a boot abandons it: the
// run must go on past its log lines to the report, and end with status 0.
TEST(Entry, AnAbandonedOutputDoesNotEndTheRun) {
  Listener agent;
  std::string url = "http://127.0.0.1:" + std::to_string(agent.port) + "/tunnel/route";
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
      Send("检查失败，不用启动 true false", {}, parseHttpUrl(url).target);
      log("检查失败，不用启动 true false");
    });
  }
  close(fds[1]);
  std::string request = agent.answerOne("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(request.starts_with("POST /tunnel/route HTTP/1.1\r\n")) << request;
}

}  // namespace
}  // namespace preflight
