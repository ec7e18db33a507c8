// Whatever bytes the agent sends back, the exchange ends with an answer or
// an error: no crash, no hang, nothing past the bounds. Every connection of
// the exchange (redirects included) is one end of a socket pair whose other
// end already holds the input and is shut for writing: the exchange's own
// reading code runs with no listening socket and no peer to schedule.
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <vector>

#include "agent_proxy/http_client.h"
#include "support/trapping_allowlist.h"

using namespace std::chrono_literals;

namespace {

std::string_view input;
std::vector<int> peers;  // the other ends, closed after each input

// An input larger than the pair's buffer is cut there: writing it whole
// would wait for a reader that never comes.
int dialInput(const preflight::HttpTarget&) {
  int fds[2];
  // Both ends non-blocking: the exchange's as the dialer's contract says,
  // the writer's so that it never waits.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return -1;
  peers.push_back(fds[1]);
  [[maybe_unused]] ssize_t written = write(fds[1], input.data(), input.size());
  shutdown(fds[1], SHUT_WR);
  return fds[0];
}

// The one place an exchange is set up.
preflight::Answer exchange(const preflight::ExchangeLimits& limits) {
  preflight::Answer a =
      preflight::postJson("http://127.0.0.1:12334/tunnel/route", R"({"data":"1"})", limits,
                          std::chrono::steady_clock::now() + limits.deadline, dialInput);
  for (int fd : peers) close(fd);
  peers.clear();
  return a;
}

// What a fuzzing engine calls between and after the inputs it runs, on top
// of the run's allowlist: its corpus and finding files, its statistics and
// its timers; the sanitizers' pipe probe of readable memory and their look
// at the signal stack before a call that does not return; and this
// target's stand-in agent, a socket pair per input whose writing end is shut.
const long kFuzzerCalls[] = {
#ifdef __NR_open
    __NR_open,
#endif
#ifdef __NR_stat
    __NR_stat,
#endif
#ifdef __NR_mkdir
    __NR_mkdir,
#endif
#ifdef __NR_unlink
    __NR_unlink,
#endif
#ifdef __NR_rename
    __NR_rename,
#endif
#ifdef __NR_nanosleep
    __NR_nanosleep,
#endif
#ifdef __NR_readlink
    __NR_readlink,
#endif
#ifdef __NR_pipe
    __NR_pipe,
#endif
    __NR_openat,       __NR_fstat,       __NR_newfstatat,      __NR_statx,
    __NR_lseek,        __NR_getdents64,  __NR_mkdirat,         __NR_unlinkat,
    __NR_renameat,     __NR_getrusage,   __NR_clock_nanosleep, __NR_sched_yield,
    __NR_kill,         __NR_prlimit64,   __NR_readlinkat,      __NR_uname,
    __NR_prctl,        __NR_pipe2,       __NR_socketpair,      __NR_shutdown,
    __NR_read,         __NR_mprotect,    __NR_madvise,         __NR_mremap,
    __NR_rt_sigreturn, __NR_sigaltstack,
};

// A call outside both lists is named on standard error and aborts, so
// that the engine keeps the input as a finding.
void onForbiddenCall(int, siginfo_t* info, void*) {
  char line[40] = "forbidden system call ";
  size_t n = sizeof "forbidden system call " - 1;
  char digits[12];
  size_t d = 0;
  auto nr = static_cast<unsigned>(info->si_syscall);
  do digits[d++] = static_cast<char>('0' + nr % 10);
  while (nr /= 10);
  while (d > 0) line[n++] = digits[--d];
  line[n++] = '\n';
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line, n);
  abort();
}

// The sanitizers start their symbolizer, a process of its own, the first
// time they name a function; started here, before the allowlist, reports
// and libFuzzer's new-function lines still name them.
bool confine() {
  char name[64];
  __sanitizer_symbolize_pc(reinterpret_cast<void*>(&confine), "%f", name, sizeof name);
  struct sigaction sa {};
  sa.sa_sigaction = onForbiddenCall;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSYS, &sa, nullptr);
  return preflight::testkit::installTrappingAllowlist(kFuzzerCalls);
}

}  // namespace

// LeakSanitizer stops the world by tracing from a new process, which the
// allowlist refuses; the exchange's leaks are the sanitizer build's tests'
// to find.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As confined as a failed run: an input that leads to a call the run may
  // not make is a finding.
  [[maybe_unused]] static const bool confined = confine();
  preflight::ExchangeLimits limits;
  limits.connect = 200ms;
  limits.deadline = 400ms;
  limits.maxBody = 64 << 10;
  input = std::string_view(reinterpret_cast<const char*>(data), size);
  preflight::Answer a = exchange(limits);
  if (a.body.size() > limits.maxBody) __builtin_trap();
  if (a.err && !a.body.empty()) __builtin_trap();
  return 0;
}
