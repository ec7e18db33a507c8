#include "main/guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "main/testing.h"

namespace preflight {
namespace {

using testing::TempDir;

struct Outputs {
  std::string out, err;
};

Outputs guarded(const std::function<void()>& run) {
  TempDir dir;
  std::string outPath = dir.write("out", ""), errPath = dir.write("err", "");
  int out = open(outPath.c_str(), O_WRONLY), err = open(errPath.c_str(), O_WRONLY);
  guard(run, out, err);
  close(out);
  close(err);
  std::ifstream o(outPath), e(errPath);
  return {std::string(std::istreambuf_iterator<char>(o), {}),
          std::string(std::istreambuf_iterator<char>(e), {})};
}

TEST(Guard, QuietWithoutAFault) {
  bool ran = false;
  Outputs o = guarded([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}

TEST(Guard, ReportsAnEscapedException) {
  struct Case {
    std::function<void()> run;
    std::string out;
  } cases[] = {
      {[] { throw std::runtime_error("boom"); }, "Recovered in main: boom\n"},
      {[] { std::string().at(1); },
       "Recovered in main: basic_string::at: __n (which is 1) >= "
       "this->size() (which is 0)\n"},
      {[] { throw 42; }, "Recovered in main: unknown exception\n"},
  };
  for (const Case& c : cases) {
    Outputs o = guarded(c.run);
    EXPECT_EQ(o.out, c.out);
    EXPECT_TRUE(o.err.starts_with("stack trace of the main thread:\n#0 0x")) << o.err;
  }
}

TEST(GuardDeathTest, ACrashEndsWithStatusZero) {
  EXPECT_EXIT(guard([] { raise(SIGSEGV); }), ::testing::ExitedWithCode(0),
              "stack trace of the main thread:\n#0 0x");
  EXPECT_EXIT(guard([] { abort(); }), ::testing::ExitedWithCode(0), "#0 0x");
}

}  // namespace
}  // namespace preflight
