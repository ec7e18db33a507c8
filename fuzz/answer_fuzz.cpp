// Whatever bytes the agent sends back, the exchange ends with an answer or
// an error: no crash, no hang, nothing past the bounds; and the same bytes
// give the same outcome however they are cut into pieces. The input's last
// byte says where to cut, the rest is the answer. Every connection of the
// exchange (redirects included) is one end of a socket pair whose other end
// already holds the answer, one piece a record, and is shut for writing:
// the exchange's own reading code runs with no listening socket and no
// peer to schedule, and receives the pieces one at a time, as a network
// may deliver them. This target links its own dialAgent in place of the
// one that connects.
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

std::string_view answer;
std::vector<size_t> pieces;  // the sizes the answer is cut into, the last one repeated
std::vector<int> peers;      // the other ends, closed after each exchange

// A record is never larger than the smallest receive the exchange makes,
// which would cut it; the pair's buffer holds this many records and more.
constexpr size_t kLargestPiece = 4096;
constexpr size_t kMostPieces = 64;

// Piece sizes from `cut`: 0 gives one byte a piece, anything else a run of
// sizes from 1 to `cut` drawn from it.
std::vector<size_t> cutsFrom(unsigned char cut) {
  std::vector<size_t> sizes;
  unsigned state = cut;
  for (size_t i = 0; i < kMostPieces; ++i) {
    state = state * 1103515245u + 12345u;
    sizes.push_back(cut == 0 ? 1 : 1 + (state >> 16) % cut);
  }
  sizes.push_back(kLargestPiece);
  return sizes;
}

void writePieces(int fd) {
  std::string_view rest = answer;
  for (size_t i = 0; !rest.empty(); ++i) {
    size_t n = std::min(rest.size(), pieces[std::min(i, pieces.size() - 1)]);
    if (write(fd, rest.data(), n) != static_cast<ssize_t>(n)) abort();
    rest.remove_prefix(n);
  }
  shutdown(fd, SHUT_WR);
}

std::string describe(const preflight::Answer& a) {
  return a.err ? "error: " + a.err.text() : a.body;
}

// The one place an exchange is set up.
preflight::Answer exchange(const preflight::ExchangeLimits& limits) {
  preflight::Answer a =
      preflight::postJson("http://127.0.0.1:12334/tunnel/route", R"({"data":"1"})", limits,
                          std::chrono::steady_clock::now() + limits.deadline);
  for (int fd : peers) close(fd);
  peers.clear();
  return a;
}

}  // namespace

namespace preflight {

Error dialAgent(const HttpTarget&, Deadline, Stream& out) {
  int fds[2];
  // Records keep the pieces apart; the exchange's end is non-blocking, as
  // a connection's is.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    return Error("dial: " + errnoText(errno));
  }
  peers.push_back(fds[1]);
  writePieces(fds[1]);
  out = {fds[0], "127.0.0.1:12334"};
  return Error();
}

}  // namespace preflight

namespace {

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
// to find. A report asks whether standard error is a terminal, to colour
// itself, with an ioctl the allowlist refuses too, and would die at its
// first line: written plain, it needs only the calls the engine's own
// output makes. The run may still make no ioctl.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0:color=never";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As confined as a failed run: an input that leads to a call the run may
  // not make is a finding.
  [[maybe_unused]] static const bool confined = confine();
  preflight::ExchangeLimits limits;
  limits.connect = 200ms;
  // Every byte is there at once: a deadline reached would be a hang found.
  limits.deadline = 4s;
  limits.maxBody = 64 << 10;
  if (size == 0) return 0;
  answer = std::string_view(reinterpret_cast<const char*>(data), size - 1);
  pieces = {kLargestPiece};
  preflight::Answer whole = exchange(limits);
  if (whole.body.size() > limits.maxBody) __builtin_trap();
  if (whole.err && !whole.body.empty()) __builtin_trap();
  pieces = cutsFrom(data[size - 1]);
  if (describe(exchange(limits)) != describe(whole)) __builtin_trap();
  return 0;
}
