#include "main/guard.h"

#include <elf.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <string_view>
#include <typeinfo>

#include "base/hex.h"
#include "base/log.h"

namespace preflight {

namespace {

// Set once the guard handles a fault: a second one ends the run at once.
volatile sig_atomic_t handling = 0;

// Formats one line into a fixed buffer without allocating: the trace is also
// written from a signal handler, where the heap may be broken. A text too
// long is cut; the line feed that ends the line always has its place.
class Line {
 public:
  Line& operator<<(std::string_view s) {
    size_t n = std::min(s.size(), sizeof buf_ - 1 - len_);
    memcpy(buf_ + len_, s.data(), n);
    len_ += n;
    return *this;
  }
  Line& hex(uintptr_t v) {
    char digits[2 + 2 * sizeof v];
    size_t i = sizeof digits;
    do digits[--i] = hexDigit(v);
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
  void writeTo(Output& out) {
    buf_[len_] = '\n';
    writeOut(out, {buf_, len_ + 1});
  }

 private:
  char buf_[512];
  size_t len_ = 0;
};

// Where the binary lies in memory and which build it is, looked up only when
// a trace is written, so that a run without a fault does not pay for it.
struct Image {
  uintptr_t bias = 0;  // load address minus link address
  uintptr_t begin = UINTPTR_MAX, end = 0;
  char buildId[2 * 32 + 1] = "unknown";
};
Image image;

void readBuildId(const dl_phdr_info* info, const ElfW(Phdr) & ph) {
  auto* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
  const char* stop = p + ph.p_memsz;
  while (p + sizeof(ElfW(Nhdr)) <= stop) {
    auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
    const char* name = p + sizeof *note;
    const char* desc = name + ((note->n_namesz + 3) & ~3u);
    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
      size_t n = std::min<size_t>(note->n_descsz, 32);
      hexInto(image.buildId, reinterpret_cast<const unsigned char*>(desc), n);
      image.buildId[2 * n] = '\0';
      return;
    }
    p = desc + ((note->n_descsz + 3) & ~3u);
  }
}

// The first object is the program itself, static or not.
int findImage(dl_phdr_info* info, size_t, void*) {
  image.bias = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) {
      image.begin = std::min<uintptr_t>(image.begin, info->dlpi_addr + ph.p_vaddr);
      image.end = std::max<uintptr_t>(image.end, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    } else if (ph.p_type == PT_NOTE) {
      readBuildId(info, ph);
    }
  }
  return 1;
}

struct Trace {
  uintptr_t pcs[64];
  unsigned count = 0;
  unsigned skip = 0;  // the frames of the code that takes the trace
};

// The trace of the last exception thrown, taken before any unwinding: the
// run has one thread, so the exception that escapes it is the last thrown,
// unless it was made without a throw. Cleared as the guard starts and where
// it catches, so that a trace is only ever that of a throw in this run.
Trace thrown;

_Unwind_Reason_Code collectFrame(_Unwind_Context* ctx, void* arg) {
  auto* trace = static_cast<Trace*>(arg);
  if (trace->skip > 0) {
    --trace->skip;
    return _URC_NO_REASON;
  }
  if (trace->count == std::size(trace->pcs)) return _URC_END_OF_STACK;
  trace->pcs[trace->count++] = _Unwind_GetIP(ctx);
  return _URC_NO_REASON;
}

void writeTrace(Output& out, const Trace& trace) {
  // dl_iterate_phdr is what the unwinder itself calls to find each frame,
  // so the trace relies on it already.
  if (image.end == 0) dl_iterate_phdr(findImage, nullptr);
  Line head;
  head << "stack trace of the main thread (build id " << image.buildId << ", load address ";
  (head.hex(image.bias) << "):").writeTo(out);
  for (unsigned i = 0; i < trace.count; ++i) {
    uintptr_t pc = trace.pcs[i];
    Line line;
    line << "#";
    line.dec(i) << " ";
    line.hex(pc);
    if (pc >= image.begin && pc < image.end) {
      line << " +";
      line.hex(pc - image.bias);
    }
    line.writeTo(out);
  }
}

// The trace, or a line that none is at hand.
void report(std::string_view what, const Trace* trace) {
  Line line;
  (line << kFaultHead << " " << what).writeTo(standardOutput);
  if (trace) {
    writeTrace(standardError, *trace);
    return;
  }
  Line none;
  (none << "stack trace: none taken where the exception was thrown").writeTo(standardError);
}

void reportHere(std::string_view what) {
  Trace here;
  here.skip = 1;
  _Unwind_Backtrace(collectFrame, &here);
  report(what, &here);
}

// The signals of a fault, named as the C library names them: its own
// tables, of every signal, would add a kilobyte to the binary.
struct FaultSignal {
  int number;
  const char* abbrev;
  const char* description;
};
constexpr FaultSignal kFaultSignals[] = {
    {SIGSEGV, "SEGV", "Segmentation fault"},
    {SIGBUS, "BUS", "Bus error"},
    {SIGFPE, "FPE", "Floating point exception"},
    {SIGILL, "ILL", "Illegal instruction"},
    // A trap instruction (__builtin_trap) raises it on arm64.
    {SIGTRAP, "TRAP", "Trace/breakpoint trap"},
    {SIGABRT, "ABRT", "Aborted"},
};

// A fault's report that has not ended by then ends the run all the same: a
// fault that struck while the unwinder held its own lock would have the
// trace wait on it for ever, and hold the boot.
constexpr unsigned kFaultReportSeconds = 3;

// Ends the run from a handler, never in silence: a caller that reads the
// last line must not take one the fault cut short for the run's last word.
// An output already cut stays as it is, a prefix of what the run meant.
[[noreturn]] void endWith(std::string_view what) {
  Line line;
  (line << "\n" << kFaultHead << " " << what).writeTo(standardOutput);
  _exit(0);
}

void onOvertime(int) {
  endWith("the fault's report took over 3 s");
}

void boundTheReport() {
  struct sigaction sa {};
  sa.sa_handler = onOvertime;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
  alarm(kFaultReportSeconds);
}

void onFaultSignal(int sig) {
  if (handling) endWith("a fault while handling a fault");
  handling = 1;
  boundTheReport();
  Line what;
  what << "signal SIG";
  for (const FaultSignal& known : kFaultSignals)
    if (known.number == sig) what << known.abbrev << ": " << known.description;
  reportHere(what.view());
  _exit(0);
}

// The fault handlers, on a stack of their own so that a stack overflow can
// still be reported. Nothing puts back what was there before: the process
// ends when the run does.
void arm() {
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = onFaultSignal;
  // Not reset and not blocked while handled: a fault inside the handler
  // comes back to it and ends the run with status 0, where a blocked or
  // default one would kill the process.
  sa.sa_flags = SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (const FaultSignal& sig : kFaultSignals) sigaction(sig.number, &sa, nullptr);
}

void onException(std::string_view what) {
  handling = 1;
  report(what, thrown.count > 0 ? &thrown : nullptr);
  thrown = {};
}

}  // namespace

void guard(const std::function<void()>& run) {
  handling = 0;
  thrown = {};
  arm();
  try {
    run();
  } catch (const std::exception& e) {
    onException(e.what());
  } catch (...) {
    onException("unknown exception");
  }
}

}  // namespace preflight

// With -Wl,--wrap=__cxa_throw every throw passes here first, so the trace
// shows where an exception came from rather than the guard that caught it.
// Only a fixed buffer is written: no allocation while throwing.
extern "C" [[noreturn]] void __real___cxa_throw(void*, std::type_info*, void (*)(void*));

extern "C" [[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type,
                                                void (*destroy)(void*)) {
  using namespace preflight;
  thrown = {};
  thrown.skip = 1;
  _Unwind_Backtrace(collectFrame, &thrown);
  __real___cxa_throw(object, type, destroy);
}
