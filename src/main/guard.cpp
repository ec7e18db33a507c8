#include "main/guard.h"

#include <dlfcn.h>
#include <signal.h>
#include <unwind.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>

#include "main/log.h"

namespace preflight {

namespace {

int faultOut = STDOUT_FILENO;
int faultErr = STDERR_FILENO;

// Formats into a fixed buffer without allocating: the trace is also written
// from a signal handler, where the heap may be broken.
class Line {
 public:
  Line& operator<<(std::string_view s) {
    size_t n = std::min(s.size(), sizeof buf_ - len_);
    memcpy(buf_ + len_, s.data(), n);
    len_ += n;
    return *this;
  }
  Line& hex(uintptr_t v) {
    char digits[2 + 2 * sizeof v];
    size_t i = sizeof digits;
    do digits[--i] = "0123456789abcdef"[v & 15];
    while (v >>= 4);
    digits[--i] = 'x';
    digits[--i] = '0';
    return *this << std::string_view(digits + i, sizeof digits - i);
  }
  Line& dec(unsigned v) {
    char digits[16];
    size_t i = sizeof digits;
    do digits[--i] = static_cast<char>('0' + v % 10);
    while (v /= 10);
    return *this << std::string_view(digits + i, sizeof digits - i);
  }
  std::string_view view() const { return {buf_, len_}; }
  void writeTo(int fd) const { writeOut(fd, view()); }

 private:
  char buf_[512];
  size_t len_ = 0;
};

struct Trace {
  uintptr_t pcs[64];
  unsigned count = 0;
};

_Unwind_Reason_Code collectFrame(_Unwind_Context* ctx, void* arg) {
  auto* trace = static_cast<Trace*>(arg);
  if (trace->count == std::size(trace->pcs)) return _URC_END_OF_STACK;
  trace->pcs[trace->count++] = _Unwind_GetIP(ctx);
  return _URC_NO_REASON;
}

// One line a frame: its address and, where the loader knows it, the object
// and the offset in it that addr2line takes.
void writeStackTrace(int fd) {
  Trace trace;
  _Unwind_Backtrace(collectFrame, &trace);
  Line head;
  (head << "stack trace of the main thread:\n").writeTo(fd);
  for (unsigned i = 0; i < trace.count; ++i) {
    Line line;
    line << "#";
    line.dec(i) << " ";
    line.hex(trace.pcs[i]);
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(trace.pcs[i]), &info) && info.dli_fname) {
      line << " " << info.dli_fname << "+";
      line.hex(trace.pcs[i] - reinterpret_cast<uintptr_t>(info.dli_fbase));
      if (info.dli_sname) line << " (" << info.dli_sname << ")";
    }
    (line << "\n").writeTo(fd);
  }
}

void report(std::string_view what) {
  Line line;
  (line << "Recovered in main: " << what << "\n").writeTo(faultOut);
  writeStackTrace(faultErr);
}

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void onFaultSignal(int sig) {
  const char* desc = sigdescr_np(sig);
  const char* abbrev = sigabbrev_np(sig);
  Line what;
  what << "signal SIG" << (abbrev ? abbrev : "?") << ": ";
  if (desc) what << desc;
  report(what.view());
  _exit(0);
}

void armFaultSignals() {
  // Its own stack, so that a stack overflow can still be reported.
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = onFaultSignal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFaultSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace

void guard(const std::function<void()>& run, int out, int err) {
  faultOut = out;
  faultErr = err;
  armFaultSignals();
  try {
    run();
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report("unknown exception");
  }
}

}  // namespace preflight
