// Whatever bytes the agent sends back, the exchange ends with an answer or
// an error: no crash, no hang, nothing past the bounds. Every connection of
// the exchange (redirects included) is one end of a socket pair whose other
// end already holds the input and is shut for writing: the exchange's own
// reading code runs with no listening socket and no peer to schedule.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

#include <vector>

#include "agent_proxy/http_client.h"
#include "main/confine.h"

using namespace std::chrono_literals;

namespace {

std::string_view input;
std::vector<int> peers;  // the other ends, closed after each input

// An input larger than the pair's buffer is cut there: writing it whole
// would wait for a reader that never comes.
int dialInput(const preflight::HttpTarget&) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  peers.push_back(fds[1]);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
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

// The sanitizers start their symbolizer, a process of its own, the first
// time they name a function; started here, before the allowlist, reports
// and libFuzzer's new-function lines still name them.
bool confine() {
  char name[64];
  __sanitizer_symbolize_pc(reinterpret_cast<void*>(&confine), "%f", name, sizeof name);
  return preflight::confineForFuzzing();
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
