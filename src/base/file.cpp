#include "base/file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <optional>
#include <string_view>

namespace preflight {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// O_NONBLOCK: opening a FIFO without a writer, or reading one whose writer
// sends nothing, returns at once instead of waiting.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

Error tooLarge(const std::string& path) {
  return Error("read " + path + ": file too large");
}

// The path no longer names the file that was looked at.
FileContent swapped(const std::string& path) {
  return {{}, fileError("open", path, EAGAIN)};
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What the file's kind settles before any open: a device node is never
// opened, since opening one can act (a watchdog starts counting, a tape
// rewinds); /dev/null reads as empty. Nothing when the file is to be read.
std::optional<FileContent> settledByKind(const struct stat& st, const std::string& path,
                                         size_t limit) {
  if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) return FileContent{};  // /dev/null
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileContent{{}, tooLarge(path)};
  if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) > limit) {
    return FileContent{{}, tooLarge(path)};
  }
  return std::nullopt;
}

// Reads `fd`, of the kind `st` gives, to its end or to `limit`, straight
// into the string's storage: no copy of the bytes (a key's, say) is left
// in a buffer elsewhere.
FileContent readOpen(int fd, const struct stat& st, const std::string& path, size_t limit) {
  std::string data;
  // A regular file is read up to the size it had when looked at: the read
  // that would only confirm its end is spared.
  size_t known = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  data.reserve(known);
  while (known == 0 || data.size() < known) {
    size_t had = data.size();
    size_t want = known > had ? known - had : 4096;
    // One byte past the limit tells a file that is too large.
    size_t room = want <= limit - had ? want : limit - had + 1;
    data.resize(had + room);
    ssize_t n = read(fd, data.data() + had, room);
    int err = errno;
    data.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && err == EINTR) continue;
    // A FIFO whose writer is still open: what it has written so far.
    if (n < 0 && err == EAGAIN && S_ISFIFO(st.st_mode)) break;
    if (n < 0) return {{}, fileError("read", path, err)};
    if (n == 0) break;
    if (data.size() > limit) return {{}, tooLarge(path)};
  }
  return {std::move(data), {}};
}

// Follows the links at the end of `path` by hand, as the kernel would, up
// to the first name that is not one, which it leaves in `path` with its
// status in `st`. 0, or the errno of the failed step.
int followLinks(std::string& path, struct stat& st) {
  for (int hops = 0;; ++hops) {
    if (lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    if (hops == 40) return ELOOP;  // the kernel's own bound
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n < 0) return errno;
    if (static_cast<size_t>(n) == sizeof target) return ENAMETOOLONG;
    std::string_view to(target, static_cast<size_t>(n));
    path = to.starts_with('/') ? std::string(to) : path.substr(0, path.rfind('/') + 1).append(to);
  }
}

// "/proc/self/fd/N", formatted with to_chars, not snprintf: a run need not
// execute, nor page in, printf.
void descriptorPath(char (&out)[32], int fd) {
  constexpr std::string_view kSelf = "/proc/self/fd/";
  char* end = std::copy(kSelf.begin(), kSelf.end(), out);
  *std::to_chars(end, std::end(out) - 1, fd).ptr = '\0';
}

}  // namespace

FileContent readWholeFile(const std::string& path, size_t limit) {
  return readWholeFile(path, limit, fstat);
}

FileContent readWholeFile(const std::string& path, size_t limit, LookFn look) {
  // O_PATH follows links as a plain open does but opens nothing: no device
  // driver sees it, so the file's kind is known before it is opened.
  Fd where(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (where.get() < 0) return {{}, fileError("open", path, errno)};
  struct stat st {};
  if (look(where.get(), &st) != 0) {
    if (errno != EBADF) return {{}, fileError("read", path, errno)};
    // Before Linux 3.6 an O_PATH descriptor cannot be looked at.
    where.reset();
    return readByPath(path, nullptr, limit);
  }
  if (std::optional<FileContent> settled = settledByKind(st, path, limit))
    return std::move(*settled);
  // Through /proc the reopened file is the very inode looked at, whatever
  // has been renamed or relinked since: a file that was no device then
  // cannot be one now.
  char self[32];
  descriptorPath(self, where.get());
  Fd fd(open(self, kReadFlags));
  if (fd.get() < 0) {
    // No /proc mounted, or no descriptor to spare beside the look-up's.
    if (errno != ENOENT && errno != EMFILE && errno != ENFILE) {
      return {{}, fileError("open", path, errno)};
    }
    where.reset();
    return readByPath(path, &st, limit);
  }
  // A read holds one descriptor at a time but for the instant above.
  where.reset();
  return readOpen(fd.get(), st, path, limit);
}

FileContent readByPath(const std::string& path, const struct stat* looked, size_t limit) {
  // Only a name that is no link is opened, with O_NOFOLLOW, after its kind
  // has been judged: a link put in its place since fails the open (ELOOP)
  // rather than lead to a device. A race can still reach a device node put
  // at that very name between the look and the open, which only root can
  // make, or, through a directory on the way swapped for a link, a device
  // that already exists under the same name, and no device is named like
  // the files read here.
  std::string last = path;
  struct stat st {};
  if (int err = followLinks(last, st)) return {{}, fileError("open", path, err)};
  if (looked && !sameFile(*looked, st)) return swapped(path);
  if (std::optional<FileContent> settled = settledByKind(st, path, limit))
    return std::move(*settled);
  Fd fd(open(last.c_str(), kReadFlags | O_NOFOLLOW));
  if (fd.get() < 0) return {{}, fileError("open", path, errno)};
  struct stat now {};
  if (fstat(fd.get(), &now) != 0) return {{}, fileError("read", path, errno)};
  if (!sameFile(now, st)) return swapped(path);
  return readOpen(fd.get(), now, path, limit);
}

Error statPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? Error() : fileError("stat", path, errno);
}

}  // namespace preflight
