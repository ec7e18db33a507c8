// Helpers for the unit tests: a scratch directory, the run's log lines
// without their time stamps, and a standard error that takes nothing.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace preflight::testkit {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "preflight-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The absolute path of `rel` inside the directory.
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }
  const std::string& path() const { return path_; }

  // Writes `content` to `rel`, creating the directories above it.
  std::string write(std::string_view rel, std::string_view content) const {
    std::string p = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

// Each captured line with its "[YYYY-MM-DD hh:mm:ss.mmm] " stamp removed; a
// line without a well-formed stamp is kept whole, so the test shows it.
inline std::string withoutStamps(std::string_view out) {
  std::string result;
  while (!out.empty()) {
    size_t end = out.find('\n');
    std::string_view line = out.substr(0, end == out.npos ? out.size() : end + 1);
    out.remove_prefix(line.size());
    bool stamped = line.size() >= 26 && line[0] == '[' && line[24] == ']' && line[25] == ' ';
    result += stamped ? line.substr(26) : line;
  }
  return result;
}

// Runs `f` and returns what it wrote to standard output, stamps removed.
template <typename F>
std::string loggedBy(F&& f) {
  ::testing::internal::CaptureStdout();
  f();
  return withoutStamps(::testing::internal::GetCapturedStdout());
}

// Standard error a pipe that is full and never read, as a console that has
// stopped: the next write to it waits.
inline void stuckStandardError() {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fcntl(p[1], F_SETFL, O_NONBLOCK);
  char block[4096]{};
  for (size_t size : {sizeof block, size_t{1}}) {
    while (write(p[1], block, size) > 0) {
    }
  }
  fcntl(p[1], F_SETFL, 0);
  dup2(p[1], STDERR_FILENO);
}

}  // namespace preflight::testkit
