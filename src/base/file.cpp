#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace preflight {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error tooLarge(const std::string& path) {
  return Error("read " + path + ": file too large");
}

}  // namespace

FileContent readWholeFile(const std::string& path, size_t limit) {
  // O_NONBLOCK: opening a FIFO without a writer, or reading one whose writer
  // sends nothing, returns at once instead of waiting.
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return {{}, fileError("open", path, errno)};
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return {{}, fileError("read", path, errno)};
  if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) > limit) {
    return {{}, tooLarge(path)};
  }
  std::string data;
  if (S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, fileError("read", path, errno)};
    if (n == 0) break;
    if (static_cast<size_t>(n) > limit - data.size()) return {{}, tooLarge(path)};
    data.append(buf, static_cast<size_t>(n));
  }
  return {std::move(data), {}};
}

Error statPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? Error() : fileError("stat", path, errno);
}

}  // namespace preflight
