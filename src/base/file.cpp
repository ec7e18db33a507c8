#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <string_view>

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

// A readable descriptor of the very file `where` names. Through /proc it is
// the same inode whatever has been renamed or relinked since, so a file that
// was not a device when looked at cannot be one now. Where /proc is not
// mounted the path is opened again and must still name the same file.
int reopen(int where, const std::string& path, const struct stat& st) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // to_chars, not snprintf: a run need not execute, nor page in, printf.
  constexpr std::string_view kSelf = "/proc/self/fd/";
  char self[32];
  char* end = std::copy(kSelf.begin(), kSelf.end(), self);
  *std::to_chars(end, std::end(self) - 1, where).ptr = '\0';
  int fd = open(self, kFlags);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = open(path.c_str(), kFlags);
  struct stat now {};
  if (fd >= 0 && (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
    close(fd);
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

}  // namespace

FileContent readWholeFile(const std::string& path, size_t limit) {
  // O_PATH follows links as a plain open does but opens nothing: no device
  // driver sees it, so the file's kind is known before it is opened for
  // reading. Opening a device node can act (a watchdog starts counting, a
  // tape rewinds): none is ever opened.
  Fd where(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (where.get() < 0) return {{}, fileError("open", path, errno)};
  struct stat st {};
  if (fstat(where.get(), &st) != 0) return {{}, fileError("read", path, errno)};
  if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) return {};  // /dev/null
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return {{}, tooLarge(path)};
  if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) > limit) {
    return {{}, tooLarge(path)};
  }
  // O_NONBLOCK: opening a FIFO without a writer, or reading one whose writer
  // sends nothing, returns at once instead of waiting.
  Fd fd(reopen(where.get(), path, st));
  if (fd.get() < 0) return {{}, fileError("open", path, errno)};
  std::string data;
  if (S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A FIFO whose writer is still open: what it has written so far.
    if (n < 0 && errno == EAGAIN && S_ISFIFO(st.st_mode)) break;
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
