#include "main/guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <unwind.h>

#include <fstream>
#include <regex>
#include <stdexcept>

#include "support/testkit.h"

namespace preflight {
namespace {

using testkit::TempDir;

// Raised, not provoked: the sanitizer build would stop a null store first.
[[gnu::noinline]] void faultHere() {
  raise(SIGSEGV);
  asm volatile("");  // keeps the frame from being a tail call
}

[[gnu::noinline]] void throwHere() {
  throw std::runtime_error("boom");
  asm volatile("");
}

// True when a frame of `trace` lies inside `function`, by the unwinder's
// own table of function ranges: a trace taken in the wrong place, or with
// wrong addresses, does not show it.
bool hasFrameIn(const std::string& trace, void (*function)()) {
  static const std::regex frame(R"(^#\d+ 0x([0-9a-f]+)( \+0x[0-9a-f]+)?$)");
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, frame)) continue;
    uintptr_t pc = std::stoull(m[1], nullptr, 16);
    for (uintptr_t at : {pc, pc - 1}) {
      if (_Unwind_FindEnclosingFunction(reinterpret_cast<void*>(at)) ==
          reinterpret_cast<void*>(function)) {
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

// Runs `run` under the guard with its outputs in files, in this process or,
// for a fault that ends the process, in a death-test child that must exit 0.
class Guarded {
 public:
  Guarded() : outPath_(dir_.write("out", "")), errPath_(dir_.write("err", "")) {}

  void operator()(const std::function<void()>& run) const {
    int out = open(outPath_.c_str(), O_WRONLY), err = open(errPath_.c_str(), O_WRONLY);
    guard(run, out, err);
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
  struct Case {
    std::function<void()> run;
    std::string out;
  } cases[] = {
      {throwHere, "Recovered in main: boom\n"},
      {[] { std::string().at(1); },
       "Recovered in main: basic_string::at: __n (which is 1) >= "
       "this->size() (which is 0)\n"},
      {[] { throw 42; }, "Recovered in main: unknown exception\n"},
  };
  for (const Case& c : cases) {
    Guarded guarded;
    guarded(c.run);
    Outputs o = guarded.outputs();
    EXPECT_EQ(o.out, c.out);
    EXPECT_TRUE(o.err.starts_with(kHead)) << o.err;
  }
}

TEST(Guard, TracesAnExceptionWhereItWasThrown) {
  Guarded guarded;
  guarded([] { throwHere(); });
  EXPECT_TRUE(hasFrameIn(guarded.outputs().err, throwHere)) << guarded.outputs().err;
}

TEST(GuardDeathTest, ACrashEndsWithStatusZero) {
  Guarded guarded;
  EXPECT_EXIT(guarded(faultHere), ::testing::ExitedWithCode(0), "");
  Outputs o = guarded.outputs();
  EXPECT_TRUE(o.out.starts_with("Recovered in main: signal SIG")) << o.out;
  EXPECT_TRUE(o.err.starts_with(kHead)) << o.err;
  EXPECT_TRUE(hasFrameIn(o.err, faultHere)) << o.err;

  EXPECT_EXIT(guard([] { abort(); }), ::testing::ExitedWithCode(0),
              "stack trace of the main thread");
}

// A fault while the guard handles the first one: the process still ends
// with status 0, with the guard's line printed before the second fault.
TEST(GuardDeathTest, AFaultInsideTheGuardEndsWithStatusZero) {
  struct FaultingWhat : std::exception {
    const char* what() const noexcept override {
      raise(SIGSEGV);
      return "unreachable";
    }
  };
  EXPECT_EXIT(guard([] { throw FaultingWhat(); }), ::testing::ExitedWithCode(0), "");

  Guarded guarded;
  auto faultWhileTracing = [&](const std::function<void()>& run) {
    guardFrameHook = [] { raise(SIGBUS); };
    guarded(run);
  };
  EXPECT_EXIT(faultWhileTracing(faultHere), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(guarded.outputs().out.starts_with("Recovered in main: signal SIG"));
  EXPECT_EXIT(faultWhileTracing(throwHere), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(guarded.outputs().out.substr(0, 24), "Recovered in main: boom\n");
}

}  // namespace
}  // namespace preflight
