#include "main/guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "base/log.h"
#include "support/testkit.h"

namespace preflight {

namespace {

using testkit::stuckStandardError;
using testkit::TempDir;

// Each in a section of its own, whose bounds the linker names
// (__start_SECTION, __stop_SECTION): the exact address range of the function.
// A trap instruction (SIGILL, SIGTRAP on arm64): a fault at an instruction of its own, which
// the sanitizer build does not stop first as it would a null store.
[[gnu::noinline, gnu::section("guard_test_fault")]] void faultHere() {
  asm volatile("");
  __builtin_trap();
}

[[gnu::noinline, gnu::section("guard_test_throw")]] void throwHere() {
  throw std::runtime_error("boom");
  asm volatile("");
}

extern "C" const char __start_guard_test_fault[], __stop_guard_test_fault[];
extern "C" const char __start_guard_test_throw[], __stop_guard_test_throw[];

struct Range {
  const char *begin, *end;
};
const Range kFaultHere{__start_guard_test_fault, __stop_guard_test_fault};
const Range kThrowHere{__start_guard_test_throw, __stop_guard_test_throw};

// True when a frame of `trace` lies inside `function`'s code: a trace taken
// in the wrong place, or with wrong addresses, does not show it. A frame
// above the first holds a return address, which may be just past a call
// that ends the function: it is taken one byte back.
bool hasFrameIn(const std::string& trace, Range function) {
  static const std::regex frame(R"(^#\d+ 0x([0-9a-f]+)( \+0x[0-9a-f]+)?$)");
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, frame)) continue;
    uintptr_t pc = std::stoull(m[1], nullptr, 16);
    for (uintptr_t at : {pc, pc - 1}) {
      if (at >= reinterpret_cast<uintptr_t>(function.begin) &&
          at < reinterpret_cast<uintptr_t>(function.end)) {
        return true;
      }
    }
  }
  return false;
}

std::string contents(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outputs {
  std::string out, err;
};

// The fault signals and the signal stack as they were, put back when it
// goes: the guard leaves its own in place, as the process ends after it,
// but the tests go on in this one.
class SignalsKept {
 public:
  SignalsKept() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &actions_[i]);
    sigaltstack(nullptr, &stack_);
  }
  ~SignalsKept() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &actions_[i], nullptr);
    sigaltstack(&stack_, nullptr);
  }
  SignalsKept(const SignalsKept&) = delete;
  SignalsKept& operator=(const SignalsKept&) = delete;

 private:
  static constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGALRM};
  struct sigaction actions_[std::size(kSignals)]{};
  stack_t stack_{};
};

// Descriptor `fd` moved onto `target` while it lives, and put back.
class Redirected {
 public:
  Redirected(int fd, int target) : target_(target), saved_(dup(target)) { dup2(fd, target); }
  ~Redirected() {
    dup2(saved_, target_);
    close(saved_);
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

 private:
  int target_, saved_;
};

// Runs `run` under the guard with its standard output and error in files,
// in this process or, for a fault that ends the process, in a death-test
// child that must exit 0.
class Guarded {
 public:
  Guarded() : outPath_(dir_.write("out", "")), errPath_(dir_.write("err", "")) {}

  void operator()(const std::function<void()>& run) const {
    fflush(nullptr);
    int out = open(outPath_.c_str(), O_WRONLY), err = open(errPath_.c_str(), O_WRONLY);
    {
      SignalsKept kept;
      Redirected toOut(out, STDOUT_FILENO), toErr(err, STDERR_FILENO);
      guard(run);
    }
    close(out);
    close(err);
  }
  Outputs outputs() const { return {contents(outPath_), contents(errPath_)}; }

 private:
  TempDir dir_;
  std::string outPath_, errPath_;
};

const std::string kHead = "stack trace of the main thread (build id ";

TEST(Guard, QuietWithoutAFault) {
  bool ran = false;
  Guarded guarded;
  guarded([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(guarded.outputs().out, "");
  EXPECT_EQ(guarded.outputs().err, "");
}

TEST(Guard, ReportsAnEscapedException) {
  // A shared C++ library throws out of the wrap's reach; linked statically,
  // its throws pass the wrap like ours.
#ifdef PREFLIGHT_TESTS_STATIC
  const std::string library = kHead;
#else
  const std::string library = "stack trace: none taken where the exception was thrown\n";
#endif
  struct Case {
    std::function<void()> run;
    std::string out, err;
  } cases[] = {
      {throwHere, "Recovered in main: boom\n", kHead},
      {[] { std::string().at(1); },
       "Recovered in main: basic_string::at: __n (which is 1) >= "
       "this->size() (which is 0)\n",
       library},
      {[] { throw 42; }, "Recovered in main: unknown exception\n", kHead},
  };
  for (const Case& c : cases) {
    Guarded guarded;
    guarded(c.run);
    Outputs o = guarded.outputs();
    EXPECT_EQ(o.out, c.out);
    EXPECT_TRUE(o.err.starts_with(c.err)) << o.err;
  }
}

TEST(Guard, TracesAnExceptionWhereItWasThrown) {
  Guarded guarded;
  guarded([] { throwHere(); });
  EXPECT_TRUE(hasFrameIn(guarded.outputs().err, kThrowHere)) << guarded.outputs().err;
}

// The trace printed for an exception is the one taken when it was thrown,
// wherever it is carried; one that never passed a throw, made in a run that
// has thrown nothing since the guard last caught, has none.
TEST(Guard, TracesOnlyTheExceptionItWasTakenFor) {
  auto caught = [] {
    try {
      throwHere();
    } catch (const std::exception&) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string out;
    bool traced;
  } cases[] = {
      {"carried", [&] { std::rethrow_exception(caught()); }, "Recovered in main: boom\n", true},
      {"made without a throw",
       [] { std::rethrow_exception(std::make_exception_ptr(std::runtime_error("made"))); },
       "Recovered in main: made\n", false},
      {"made without a throw, not a std::exception",
       [] { std::rethrow_exception(std::make_exception_ptr(42)); },
       "Recovered in main: unknown exception\n", false},
  };
  // Each case after a traced one the guard caught: its trace is not carried over.
  for (const Case& c : cases) {
    Guarded before;
    before(throwHere);
    Guarded guarded;
    guarded(c.run);
    Outputs o = guarded.outputs();
    EXPECT_EQ(o.out, c.out) << c.what;
    if (c.traced) {
      EXPECT_TRUE(hasFrameIn(o.err, kThrowHere)) << c.what << ": " << o.err;
    } else {
      EXPECT_EQ(o.err, "stack trace: none taken where the exception was thrown\n") << c.what;
    }
  }
}

// A description longer than the line holds is cut; the line still ends.
TEST(Guard, ALongDescriptionKeepsItsLineEnd) {
  std::string what(2000, 'x');
  Guarded guarded;
  guarded([&] { throw std::runtime_error(what); });
  std::string out = guarded.outputs().out;
  ASSERT_TRUE(out.ends_with("xx\n")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_TRUE(("Recovered in main: " + what).starts_with(out.substr(0, out.size() - 1)));
}

TEST(GuardDeathTest, ACrashEndsWithStatusZero) {
  Guarded guarded;
  EXPECT_EXIT(guarded(faultHere), ::testing::ExitedWithCode(0), "");
  Outputs o = guarded.outputs();
  EXPECT_TRUE(o.out.starts_with("Recovered in main: signal SIG")) << o.out;
  EXPECT_TRUE(o.err.starts_with(kHead)) << o.err;
  EXPECT_TRUE(hasFrameIn(o.err, kFaultHere)) << o.err;

  EXPECT_EXIT(guard([] { abort(); }), ::testing::ExitedWithCode(0),
              "stack trace of the main thread");
}

// The fault signals' names the run has always printed: glibc's, recorded
// for the builds of the tests on another C library, whose own differ.
struct SignalWords {
  int sig;
  const char* abbrev;
  const char* description;
};
constexpr SignalWords kGlibcSignalWords[] = {
    {SIGSEGV, "SEGV", "Segmentation fault"},     {SIGBUS, "BUS", "Bus error"},
    {SIGFPE, "FPE", "Floating point exception"}, {SIGILL, "ILL", "Illegal instruction"},
    {SIGTRAP, "TRAP", "Trace/breakpoint trap"},  {SIGABRT, "ABRT", "Aborted"},
};

// Each fault signal's line names it as glibc does.
TEST(GuardDeathTest, EachFaultIsNamedAsGlibcNamesIt) {
  for (const SignalWords& words : kGlibcSignalWords) {
    Guarded guarded;
    EXPECT_EXIT(guarded([sig = words.sig] { raise(sig); }), ::testing::ExitedWithCode(0), "");
    std::string named = std::string(words.abbrev) + ": " + words.description;
    EXPECT_EQ(guarded.outputs().out, "Recovered in main: signal SIG" + named + "\n");
#ifdef __GLIBC__
    EXPECT_EQ(named, std::string(sigabbrev_np(words.sig)) + ": " + sigdescr_np(words.sig));
#endif
  }
}

// SIGSEGV to this thread 300 ms on, from another that takes no signal: a
// second fault while the guard is still at its first one's trace.
void faultAgainSoon() {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::thread([pid = getpid(), tid = gettid()] {
    usleep(300'000);
    syscall(SYS_tgkill, pid, tid, SIGSEGV);  // musl 1.2.3 has no wrapper
  }).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A fault while the guard handles the first one, and a report that hangs,
// as it would on a stopped console or the unwinder's own lock: the process
// still ends with status 0, and never in silence. The guard's line comes
// first where the first fault left room for it, and a line of its own,
// starting with a line feed, always comes last: a line the fault cut short
// cannot end the output.
TEST(GuardDeathTest, AFaultInsideTheGuardOrAHungReportEndsWithAFixedLine) {
  struct FaultingWhat : std::exception {
    const char* what() const noexcept override {
      raise(SIGSEGV);
      return "unreachable";
    }
  };
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string first, last;
  } cases[] = {
      // what() runs before the guard handles anything: a first fault.
      {"a fault inside what()", [] { throw FaultingWhat(); },
       "Recovered in main: signal SIGSEGV: ", "\n"},
      // The same signal twice: a handler blocked while it runs would leave
      // the second pending, and a reset one would let it end the process.
      {"a fault while tracing a fault",
       [] {
         stuckStandardError();
         faultAgainSoon();
         raise(SIGSEGV);
       },
       "Recovered in main: signal SIG", "\nRecovered in main: a fault while handling a fault\n"},
      {"a fault while tracing an exception",
       [] {
         stuckStandardError();
         faultAgainSoon();
         throwHere();
       },
       "Recovered in main: boom\n", "\nRecovered in main: a fault while handling a fault\n"},
      {"a hung trace of a fault",
       [] {
         stuckStandardError();
         faultHere();
       },
       "Recovered in main: signal SIG", "\nRecovered in main: the fault's report took over 3 s\n"},
  };
  for (const Case& c : cases) {
    Guarded guarded;
    EXPECT_EXIT(guarded(c.run), ::testing::ExitedWithCode(0), "") << c.what;
    std::string out = guarded.outputs().out;
    EXPECT_TRUE(out.starts_with(c.first)) << c.what << ": " << out;
    EXPECT_TRUE(out.ends_with(c.last)) << c.what << ": " << out;
  }
}

// A line the run could not write whole (its disk full here) cuts standard
// output: no line of the guard's follows it, though the output would take
// one again, while the trace still goes to standard error.
TEST(GuardDeathTest, NoLineAfterOneThatCouldNotBeWritten) {
  auto cutStandardOutput = [] {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    Redirected toFull(full, STDOUT_FILENO);
    close(full);
    log("sn: SN0001, rkey: 32");
  };
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string err;
  } cases[] = {
      {"an exception", throwHere, kHead},
      {"a fault", faultHere, kHead},
      {"a fault while tracing a fault",
       [] {
         stuckStandardError();
         faultAgainSoon();
         raise(SIGSEGV);
       },
       ""},
      {"a hung trace of a fault",
       [] {
         stuckStandardError();
         faultHere();
       },
       ""},
  };
  for (const Case& c : cases) {
    Guarded guarded;
    EXPECT_EXIT(
        {
          guarded([&] {
            cutStandardOutput();
            c.run();
          });
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.what;
    Outputs o = guarded.outputs();
    EXPECT_EQ(o.out, "") << c.what;
    EXPECT_TRUE(o.err.starts_with(c.err)) << c.what << ": " << o.err;
  }
}

}  // namespace
}  // namespace preflight
