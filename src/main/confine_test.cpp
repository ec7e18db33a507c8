#include "main/confine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/net.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unwind.h>

#include <sys/un.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "agent_proxy/report.h"
#include "base/log.h"
#include "main/guard.h"
#include "support/gzip_encode.h"
#include "support/test_agent.h"
#include "support/testkit.h"
#include "support/trapping_allowlist.h"

namespace preflight {
namespace {

// A static binary's first unwind sorts the frame descriptions of all of it,
// once: for this suite's binary, on a slow emulated kernel, seconds that
// each child's fault report would pay against the guard's 3 s bound (the
// shipped binary has a fifth of them). Paid here, before any child is forked.
const bool kUnwinderSorted = [] {
  _Unwind_Backtrace([](_Unwind_Context*, void*) { return _URC_END_OF_STACK; }, nullptr);
  return true;
}();

// What a confined child holds from before its confinement: an agent to
// report to (its thread is not confined).
struct Held {
  testkit::TestAgent agent{{testkit::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}};
};

// The errno name of a failed call, or "done": of the values a refused or
// failed call gives here, as not every C library names them.
std::string outcome(long rc) {
  if (rc >= 0) return "done";
#define PREFLIGHT_ERRNO_NAME(e) \
  { e, #e }
  const std::pair<int, const char*> names[] = {
      PREFLIGHT_ERRNO_NAME(EPERM),  PREFLIGHT_ERRNO_NAME(EACCES),
      PREFLIGHT_ERRNO_NAME(ENOSYS), PREFLIGHT_ERRNO_NAME(EINVAL),
      PREFLIGHT_ERRNO_NAME(EBADF),  PREFLIGHT_ERRNO_NAME(EFAULT),
      PREFLIGHT_ERRNO_NAME(ENOENT), PREFLIGHT_ERRNO_NAME(EAFNOSUPPORT),
      PREFLIGHT_ERRNO_NAME(ENOMEM),
  };
#undef PREFLIGHT_ERRNO_NAME
  for (const auto& [number, name] : names)
    if (number == errno) return name;
  return "errno " + std::to_string(errno);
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

#ifdef __GLIBC__
constexpr const char* kMapRefused = "EPERM";
#else
// musl reports a refused anonymous map as a lack of memory.
constexpr const char* kMapRefused = "ENOMEM";
#endif

const Case kCases[] = {
    {"open a file", [](Held&) { return outcome(open("/proc/self/status", O_RDONLY)); }, "EPERM"},
    {"execute a program",
     [](Held&) {
       char* argv[] = {const_cast<char*>("true"), nullptr};
       return outcome(execve("/bin/true", argv, environ));
     },
     "EPERM"},
    {"a Unix socket", [](Held&) { return outcome(socket(AF_UNIX, SOCK_STREAM, 0)); }, "EPERM"},
#ifdef __NR_socketcall
    // Past the C library: socketcall's socket creation is shut where the
    // kernel has the direct call (i386, s390x), and the whole call where
    // the C library does not use it (mipsel).
    {"a Unix socket through socketcall",
     [](Held&) {
       unsigned long args[] = {AF_UNIX, SOCK_STREAM, 0};
       return outcome(syscall(__NR_socketcall, SYS_SOCKET, args));
     },
     "EPERM"},
#endif
    {"a netlink socket", [](Held&) { return outcome(socket(AF_NETLINK, SOCK_RAW, 0)); }, "EPERM"},
    {"a UDP socket", [](Held&) { return outcome(socket(AF_INET, SOCK_DGRAM, 0)); }, "EPERM"},
    {"an SCTP stream", [](Held&) { return outcome(socket(AF_INET, SOCK_STREAM, IPPROTO_SCTP)); },
     "EPERM"},
    {"trace itself", [](Held&) { return outcome(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)); },
     "EPERM"},
    {"signal another process", [](Held&) { return outcome(kill(getppid(), 0)); }, "EPERM"},
#ifdef __s390x__
    // Its mmap takes its arguments in memory: the protection goes unchecked.
    {"map executable memory", [](Held&) { return mapPage(PROT_READ | PROT_EXEC); }, "done"},
#else
    {"map executable memory", [](Held&) { return mapPage(PROT_READ | PROT_EXEC); }, kMapRefused},
#endif
    {"make memory executable",
     [](Held&) {
       void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
       return outcome(mprotect(p, 4096, PROT_READ | PROT_EXEC));
     },
     "EPERM"},
    // The call itself: musl's setuid changes every thread's ids through a
    // signal to each, which the filter refuses, and then reports no error.
    {"become root again", [](Held&) { return outcome(syscall(SYS_setuid, 0)); }, "EPERM"},
    {"map writable memory", [](Held&) { return mapPage(PROT_READ | PROT_WRITE); }, "done"},
    {"a TCP socket as the exchange opens it", [](Held&) { return outcome(tcpSocket(AF_INET6)); },
     "done"},
    {"report to the agent",
     [](Held& held) {
       Answer answer = Send("检查失败，不用启动 true false", {"SN", "key"},
                            parseHttpUrl(held.agent.url()).target);
       return expand("%v %v", {answer.body, answer.err});
     },
     "ok <nil>"},
    {"a crash caught by the guard",
     [](Held&) {
       guard([] { raise(SIGSEGV); });
       return std::string("not caught");
     },
     "Recovered in main: signal SIGSEGV: Segmentation fault\n", false},
    {"an abort caught by the guard",
     [](Held&) {
       guard([] { abort(); });
       return std::string("not caught");
     },
     "Recovered in main: signal SIGABRT: Aborted\n", false},
    {"an exception caught by the guard",
     [](Held&) {
       guard([] { throw std::runtime_error("thrown when confined"); });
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
      // The guard's lines go to the standard descriptors.
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      Held held;
      Confinement got = confine();
      std::string steps;
      for (bool step : {got.calls, got.privileges, got.noNewPrivs, got.fileSystem}) {
        steps += step ? '1' : '0';
      }
      writeOut(standardOutput, steps);
      writeOut(standardOutput, c.act(held));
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

// Each path of a failed run once it is confined, in a child whose
// allowlist traps every other call: the trap names the call on standard
// error and ends the child with status 3. `prepare` runs before the
// confinement (the agents' threads stay free) and gives the path.
struct Path {
  const char* name;
  std::function<std::function<void()>()> prepare;
  std::string want;  // in what the child printed
  // The sanitizer runtime takes over faults and reports an impossible
  // allocation as its own error.
  bool sanitized = true;
};

using testkit::answer;
using testkit::TestAgent;

std::string okAnswer(std::string_view head, std::string_view body) {
  return std::string(head) + "\r\n\r\n" + std::string(body);
}

// The run's report to `url` and its log line, as checkRun makes them.
void reportTo(const std::string& url, const ExchangeLimits& limits = {}) {
  Answer a = postReport(R"({"data":"1"})", parseHttpUrl(url).target, limits);
  log("发送服务端结束。data: %v, err: %v", {a.body, a.err});
}

// The path: a report to one agent that gives `reply`.
std::function<std::function<void()>()> reportAnswered(std::string reply,
                                                      ExchangeLimits limits = {}) {
  return [=] {
    auto agent = std::make_shared<TestAgent>(std::vector{answer(reply)});
    return [agent, limits] { reportTo(agent->url(), limits); };
  };
}

// The path: a fault of `kind` in the run.
std::function<std::function<void()>()> faulting(void (*kind)()) {
  return [kind] { return std::function<void()>(kind); };
}

char* volatile kept;  // so that the allocation is made

const std::string kGz = testkit::gzipped("zipped");

#ifdef __GLIBC__
constexpr const char* kCorruptedHeapEnd = "Recovered in main: signal SIGABRT";
#else
// musl ends at a corrupted heap with a crash instruction, whose signal
// differs between architectures.
constexpr const char* kCorruptedHeapEnd = "Recovered in main: signal SIG";
#endif

const Path kPaths[] = {
    {"a pass", faulting([] { log("检查通过，可以启动"); }), "检查通过，可以启动"},
    {"a plain answer", reportAnswered(okAnswer("HTTP/1.1 200 OK\r\nContent-Length: 2", "ok")),
     "data: ok, err: <nil>"},
    {"a chunked answer",
     reportAnswered(
         okAnswer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "2\r\nok\r\n0\r\n\r\n")),
     "data: ok, err: <nil>"},
    {"a gzip answer",
     reportAnswered(okAnswer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                 std::to_string(kGz.size()),
                             kGz)),
     "data: zipped, err: <nil>"},
    {"a redirect to [::1]",
     [] {
       auto end = std::make_shared<TestAgent>(
           std::vector{answer(okAnswer("HTTP/1.1 200 OK\r\nContent-Length: 2", "ok"))}, "::1");
       auto first = std::make_shared<TestAgent>(std::vector{answer(
           okAnswer("HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: " + end->url(), ""))});
       return std::function<void()>([first, end] { reportTo(first->url()); });
     },
     "data: ok, err: <nil>"},
    {"a large answer",
     reportAnswered(okAnswer("HTTP/1.1 200 OK", std::string(1 << 20, 'x') + "end")),
     "xxxend, err: <nil>"},
    {"an answer past the limit",
     reportAnswered(okAnswer("HTTP/1.1 200 OK", std::string(64, 'x')), {.maxBody = 16}),
     "err: response body exceeds 16 bytes"},
    {"a refused connection",
     [] {
       auto url = TestAgent({answer("")}).url();  // its port is free again
       return std::function<void()>([url] { reportTo(url); });
     },
     "connection refused"},
    {"a fault", faulting([] { *static_cast<volatile int*>(nullptr) = 1; }),
     "Recovered in main: signal SIGSEGV", false},
    {"an abort", faulting([] { abort(); }), "Recovered in main: signal SIGABRT", false},
    {"a corrupted heap", faulting([] {
       kept = new char[64];
       delete[] kept;
       delete[] kept;
     }),
     kCorruptedHeapEnd, false},
    {"bad_alloc", faulting([] {
       volatile size_t huge = SIZE_MAX / 4;
       kept = new char[huge];
     }),
     "Recovered in main: std::bad_alloc", false},
    {"the guard's alarm",
     [] {
       // The report's trace waits on a stopped console until the alarm ends it.
       testkit::stuckStandardError();
       return std::function<void()>([] { *static_cast<volatile int*>(nullptr) = 1; });
     },
     "Recovered in main: signal SIGSEGV", false},
};

// Where the trap names the call: the test's end of standard error, which a
// path may have replaced.
int forbiddenOut = STDERR_FILENO;

void onForbiddenCall(int, siginfo_t* info, void*) {
  std::string line = "forbidden system call " + std::to_string(info->si_syscall) + "\n";
  Output out{forbiddenOut};
  writeOut(out, line);
  _exit(3);
}

TEST(Confine, EveryPathOfTheRunMakesOnlyListedCalls) {
  for (const Path& path : kPaths) {
#ifdef __SANITIZE_ADDRESS__
    if (!path.sanitized) continue;
#endif
    SCOPED_TRACE(path.name);
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      close(out[0]);
      close(err[0]);
      forbiddenOut = err[1];
      std::function<void()> run = path.prepare();
      loadLogZone();  // as the run does before it is confined
      struct sigaction sa {};
      sa.sa_sigaction = onForbiddenCall;
      sa.sa_flags = SA_SIGINFO;
      sigaction(SIGSYS, &sa, nullptr);
      // Confined inside the guard, as the run is.
      guard([&] {
        if (!testkit::installTrappingAllowlist()) writeOut(standardOutput, "unconfined");
        run();
      });
      _exit(0);
    }
    close(out[1]);
    close(err[1]);
    std::string got = readAll(out[0]);
    std::string errors = readAll(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (got.starts_with("unconfined")) GTEST_SKIP() << "no system-call filter here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << "; stderr: " << errors.substr(0, 200);
    EXPECT_NE(got.find(path.want), std::string::npos) << got << errors.substr(0, 300);
  }
}

// A call a kernel lacks: any call `nr`, or only with `arg0` first.
struct Lacked {
  long nr;
  long arg0 = -1;
};

// A filter that answers the `lacked` calls with `err`, as a kernel without
// them would, and lets everything else through.
bool kernelWithout(std::initializer_list<Lacked> lacked, int err) {
  std::vector<sock_filter> code;
  for (Lacked l : lacked) {
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(l.nr), 0, 3));
    // The argument's low word, which a big-endian machine stores second.
    constexpr uint32_t low = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0;
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]) + low));
    sock_filter any = BPF_JUMP(BPF_JMP | BPF_JA, 0, 0, 0);
    sock_filter only = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(l.arg0), 0, 1);
    code.push_back(l.arg0 < 0 ? any : only);
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(err)));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
  // On every thread, as a kernel would be: the C library changes the user
  // of all threads, and aborts if only some of them fail.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog) == 0;
}

// Runs `act` in a child and returns what it wrote to its standard output,
// or "unconfined" when it could not make its kernel.
std::string inChild(const std::function<std::string()>& act) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    // On standard output, which closing inherited descriptors keeps.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    writeOut(standardOutput, act());
    _exit(0);
  }
  close(out[1]);
  std::string got = readAll(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0
             ? got
             : got + " (status " + std::to_string(status) + ")";
}

// Which of descriptors 0 to 2 and two inherited ones, 5 and 40, are open.
std::string openOf() {
  std::string open;
  for (int fd : {0, 1, 2, 5, 40}) open += fcntl(fd, F_GETFD) >= 0 ? '1' : '0';
  return open;
}

// Every inherited descriptor above the standard three is closed, the
// standard three are kept, on a kernel with close_range and on one before it.
TEST(Confine, ClosesWhatTheCallerLeftOpen) {
  struct Kernel {
    const char* name;
    std::initializer_list<Lacked> lacks;
  } kernels[] = {{"close_range", {}}, {"before close_range", {{__NR_close_range}}}};
  for (const Kernel& k : kernels) {
    SCOPED_TRACE(k.name);
    std::string got = inChild([&] {
      int file = open("/dev/null", O_WRONLY);
      dup2(file, 5);
      dup2(file, 40);
      if (k.lacks.size() > 0 && !kernelWithout(k.lacks, ENOSYS)) return std::string("unconfined");
      std::string before = openOf();
      closeInherited();
      return before + " " + openOf();
    });
    if (got == "unconfined") GTEST_SKIP() << "no system-call filter here";
    EXPECT_EQ(got, "11111 11100");
  }
}

// A step the kernel refuses is skipped, the others still taken, and the run
// goes on to its report in silence: nothing is printed but the answer.
TEST(Confine, AStepTheKernelRefusesIsSkippedInSilence) {
  struct Kernel {
    const char* name;
    std::initializer_list<Lacked> lacks;
    int err;
    std::string steps;  // calls, privileges (as root), no_new_privs, file system
  } kernels[] = {
      {"no seccomp", {{__NR_seccomp}, {__NR_prctl, PR_SET_SECCOMP}}, EINVAL, "0111"},
      {"no Landlock", {{__NR_landlock_create_ruleset}}, ENOSYS, "1110"},
      {"no change of user",
       {{__NR_setresuid},
        {__NR_setresgid},
        {__NR_setgroups},
#ifdef __NR_setresuid32  // what the C library calls where ids were once 16-bit
        {__NR_setresuid32},
        {__NR_setresgid32},
        {__NR_setgroups32}
#endif
       },
       EPERM,
       "1011"},
  };
  for (const Kernel& k : kernels) {
    SCOPED_TRACE(k.name);
    std::string got = inChild([&] {
      Held held;
      if (!kernelWithout(k.lacks, k.err)) return std::string("unconfined");
      Confinement c = confine();
      std::string steps;
      for (bool step : {c.calls, c.privileges, c.noNewPrivs, c.fileSystem})
        steps += step ? '1' : '0';
      Answer answer = Send("检查失败，不用启动 true false", {"SN", "key"},
                           parseHttpUrl(held.agent.url()).target);
      return steps + " " + expand("%v %v", {answer.body, answer.err});
    });
    if (got == "unconfined") GTEST_SKIP() << "no system-call filter here";
    std::string want = k.steps;
    if (!landlockAvailable()) want[3] = '0';
    if (geteuid() != 0) want[1] = '1';  // no user to change
    EXPECT_EQ(got, want + " ok <nil>");
  }
}

long landlockAbi() {
  return syscall(__NR_landlock_create_ruleset, nullptr, 0, 1);
}

// What the Landlock step alone shuts, by the ABI that brought it, and what
// it leaves: the report's connection, and signals to the process itself.
struct Scoped {
  const char* name;
  long abi;
  std::string (*act)(const sockaddr_un& parent);
  std::string want;
};

const Scoped kScoped[] = {
    {"open a file", 1,
     [](const sockaddr_un&) { return outcome(open("/proc/self/status", O_RDONLY)); }, "EACCES"},
    {"bind a TCP port", 4,
     [](const sockaddr_un&) {
       sockaddr_in any{};
       any.sin_family = AF_INET;
       any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
       int fd = tcpSocket(AF_INET);
       return outcome(bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any));
     },
     "EACCES"},
    {"signal the parent", 6, [](const sockaddr_un&) { return outcome(kill(getppid(), 0)); },
     "EPERM"},
    {"the parent's abstract Unix socket", 6,
     [](const sockaddr_un& parent) {
       int fd = socket(AF_UNIX, SOCK_STREAM, 0);
       return outcome(connect(fd, reinterpret_cast<const sockaddr*>(&parent), sizeof parent));
     },
     "EPERM"},
    {"signal itself", 6, [](const sockaddr_un&) { return outcome(kill(getpid(), 0)); }, "done"},
};

TEST(Confine, LandlockShutsWhatItsAbiOffers) {
  long abi = landlockAbi();
  if (abi < 1) {
    // Without Landlock (an older kernel, or left out of its modules) the
    // step says it did nothing, and this process stays as it is.
    EXPECT_FALSE(shutFileSystem());
    return;
  }
  sockaddr_un parent{.sun_family = AF_UNIX, .sun_path = {}};
  std::string name = "preflight-confine-test-" + std::to_string(getpid());
  memcpy(parent.sun_path + 1, name.data(), name.size());
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&parent), sizeof parent), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  for (const Scoped& c : kScoped) {
    if (abi < c.abi) continue;
    SCOPED_TRACE(c.name);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(out[0]);
      prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
      Output pipeOut{out[1]};
      writeOut(pipeOut, shutFileSystem() ? c.act(parent) : "not shut");
      _exit(0);
    }
    close(out[1]);
    std::string got = readAll(out[0]);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(got, c.want);
  }
  close(listener);
}

}  // namespace
}  // namespace preflight
