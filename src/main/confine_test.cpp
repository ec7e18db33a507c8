#include "main/confine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "agent_proxy/report.h"
#include "base/log.h"
#include "main/guard.h"
#include "support/test_agent.h"

namespace preflight {
namespace {

// What a confined child holds from before its confinement: an agent to
// report to (its thread is not confined) and the pipe back to the test.
struct Held {
  testkit::TestAgent agent{{testkit::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}};
  int out;
  int err;
};

// The errno name of a failed call, or "done".
std::string outcome(long rc) {
  return rc >= 0 ? "done" : strerrorname_np(errno);
}

struct Case {
  const char* name;
  std::string (*act)(Held&);
  std::string want;
  // Leaving a signal handler for good, the sanitizer runtime reads
  // /proc/self/maps to find the stack, which a confined run cannot.
  bool sanitized = true;
};

std::string mapPage(int prot) {
  void* p = mmap(nullptr, 4096, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? outcome(-1) : "done";
}

const Case kCases[] = {
    {"open a file", [](Held&) { return outcome(open("/proc/self/status", O_RDONLY)); }, "EPERM"},
    {"execute a program",
     [](Held&) {
       char* argv[] = {const_cast<char*>("true"), nullptr};
       return outcome(execve("/bin/true", argv, environ));
     },
     "EPERM"},
    {"a Unix socket", [](Held&) { return outcome(socket(AF_UNIX, SOCK_STREAM, 0)); }, "EPERM"},
    {"a netlink socket", [](Held&) { return outcome(socket(AF_NETLINK, SOCK_RAW, 0)); }, "EPERM"},
    {"a UDP socket", [](Held&) { return outcome(socket(AF_INET, SOCK_DGRAM, 0)); }, "EPERM"},
    {"an SCTP stream", [](Held&) { return outcome(socket(AF_INET, SOCK_STREAM, IPPROTO_SCTP)); },
     "EPERM"},
    {"trace itself", [](Held&) { return outcome(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)); },
     "EPERM"},
    {"signal another process", [](Held&) { return outcome(kill(getppid(), 0)); }, "EPERM"},
    {"map executable memory", [](Held&) { return mapPage(PROT_READ | PROT_EXEC); }, "EPERM"},
    {"make memory executable",
     [](Held&) {
       void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
       return outcome(mprotect(p, 4096, PROT_READ | PROT_EXEC));
     },
     "EPERM"},
    {"become root again", [](Held&) { return outcome(setuid(0)); }, "EPERM"},
    {"map writable memory", [](Held&) { return mapPage(PROT_READ | PROT_WRITE); }, "done"},
    {"a TCP socket",
     [](Held&) { return outcome(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)); },
     "done"},
    {"report to the agent",
     [](Held& held) {
       Answer answer = Send("检查失败，不用启动 true false", {"SN", "key"}, held.agent.url());
       return expand("%v %v", {answer.body, answer.err});
     },
     "ok <nil>"},
    {"a crash caught by the guard",
     [](Held& held) {
       guard([] { raise(SIGSEGV); }, held.out, held.err);
       return std::string("not caught");
     },
     "Recovered in main: signal SIGSEGV: Segmentation fault\n", false},
    {"an abort caught by the guard",
     [](Held& held) {
       guard([] { abort(); }, held.out, held.err);
       return std::string("not caught");
     },
     "Recovered in main: signal SIGABRT: Aborted\n", false},
    {"an exception caught by the guard",
     [](Held& held) {
       guard([] { throw std::runtime_error("thrown when confined"); }, held.out, held.err);
       return std::string();
     },
     "Recovered in main: thrown when confined\n"},
};

std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

bool landlockAvailable() {
  return syscall(__NR_landlock_create_ruleset, nullptr, 0, 1) >= 1;
}

// Each case in a child of its own, confined first: what it wrote back and
// how it ended.
TEST(Confine, ForbidsAllButTheRunAndTheProcessLivesOn) {
  for (const Case& c : kCases) {
#ifdef __SANITIZE_ADDRESS__
    if (!c.sanitized) continue;
#endif
    SCOPED_TRACE(c.name);
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(out[0]);
      Held held{.out = out[1], .err = err[1]};
      Confinement got = confine();
      std::string steps;
      for (bool step : {got.calls, got.privileges, got.noNewPrivs, got.fileSystem}) {
        steps += step ? '1' : '0';
      }
      writeOut(out[1], steps);
      writeOut(out[1], c.act(held));
      _exit(0);
    }
    close(out[1]);
    close(err[1]);
    std::string got = readAll(out[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // An emulator or a kernel without seccomp filters runs unconfined.
    if (got.starts_with("0")) GTEST_SKIP() << "no system-call filter here";
    EXPECT_EQ(got.substr(0, 4), landlockAvailable() ? "1111" : "1110");
    EXPECT_EQ(got.substr(4), c.want);
  }
}

}  // namespace
}  // namespace preflight
