// Reads a small file by walking its path one name at a time on directories
// it holds open, judging each link and the file itself before anything is
// opened for reading, so that neither a swapped name nor another user's
// plant leads the read elsewhere.
#include "base/file.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

namespace preflight {

namespace {

// O_NONBLOCK: opening a FIFO without a writer, or reading one whose writer
// sends nothing, returns at once instead of waiting. O_NOFOLLOW: a link put
// at the name since it was judged fails the open (ELOOP).
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
// O_PATH opens nothing: no device driver sees a step of the walk.
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxLinks = 40;  // the kernel's own bound
// A name that another user may have planted; every errno value is positive.
constexpr int kUntrusted = -1;

Error openError(const std::string& path, int err) {
  if (err == kUntrusted) {
    return Error("open " + path + ": may be another user's, in a directory others may write");
  }
  return fileError("open", path, err);
}

Error tooLarge(const std::string& path) {
  return Error("read " + path + ": file too large");
}

// Root's and the run's user's: any other owner may change whatever a
// directory of theirs holds, whatever its mode says.
bool trustedOwner(uid_t uid) {
  return uid == 0 || uid == geteuid();
}

bool othersMayWrite(const struct stat& dir) {
  return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !trustedOwner(dir.st_uid);
}

// Where others may write, a link is followed when the run's user made it,
// or the directory's owner when that is root or the run's user.
bool trustedLink(const struct stat& link, const struct stat& dir) {
  return link.st_uid == geteuid() || (link.st_uid == dir.st_uid && trustedOwner(dir.st_uid));
}

// Storage that held a file's bytes (a key's) is wiped before it is given back.
void wipe(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

// Room for `more` bytes past the content without the string reallocating by
// itself, which would free the old storage unwiped.
void growWiped(std::string& data, size_t more) {
  if (data.capacity() - data.size() >= more) return;
  std::string bigger;
  bigger.reserve(std::max(data.size() + more, 2 * data.capacity()));
  bigger.append(data);
  wipe(data);
  data.swap(bigger);
}

// What the file's kind settles before any open: a device node is never
// opened, since opening one can act (a watchdog starts counting, a tape
// rewinds); /dev/null reads as empty. Nothing when the file is to be read.
std::optional<FileContent> settledByKind(const struct stat& st, const std::string& path,
                                         size_t limit) {
  if (S_ISDIR(st.st_mode)) return FileContent{{}, fileError("read", path, EISDIR)};
  if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) return FileContent{};  // /dev/null
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileContent{{}, tooLarge(path)};
  if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) > limit) {
    return FileContent{{}, tooLarge(path)};
  }
  return std::nullopt;
}

// Reads `fd`, of the kind `st` gives, to its end or to `limit`, straight
// into the string's storage: no copy of the bytes is left in a buffer
// elsewhere, nor in storage given back.
FileContent readOpen(int fd, const struct stat& st, const std::string& path, size_t limit) {
  std::string data;
  // A regular file is read up to the size it had when looked at: the read
  // that would only confirm its end is spared.
  size_t known = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  while (known == 0 || data.size() < known) {
    size_t had = data.size();
    size_t want = known > had ? known - had : 4096;
    // One byte past the limit tells a file that is too large.
    size_t room = want <= limit - had ? want : limit - had + 1;
    growWiped(data, room);
    data.resize(had + room);
    ssize_t n = read(fd, data.data() + had, room);
    int err = errno;
    data.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && err == EINTR) continue;
    // A FIFO whose writer is still open: what it has written so far.
    if (n < 0 && err == EAGAIN && S_ISFIFO(st.st_mode)) break;
    if (n == 0) break;
    if (n < 0 || data.size() > limit) {
      wipe(data);
      return {{}, n < 0 ? fileError("read", path, err) : tooLarge(path)};
    }
  }
  return {std::move(data), {}};
}

// The directory a walk stands in: a descriptor it holds or, while it holds
// none, the root (names then start with '/') or the working directory.
class Walk {
 public:
  explicit Walk(bool atRoot) : root_(atRoot) {}
  ~Walk() {
    leave();
    // Put back by name. Should that fail, only a later relative path would
    // start elsewhere, and be walked under the same rules.
    if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) return;
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // `name` in this directory opened with `flags`, or -1 and errno.
  int open(std::string_view name, int flags) {
    const char* spelt = spell(name);
    int fd = openat(fd_, spelt, flags);
    if (fd >= 0 || errno != EMFILE || fd_ < 0) return fd;
    if (!holdAsWorkingDirectory()) return -1;
    return openat(AT_FDCWD, spelt, flags);
  }

  // The status of `name` itself, a link not followed: 0 or the errno.
  int look(std::string_view name, struct stat& st) {
    return fstatat(fd_, spell(name), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }

  void enter(int fd) {
    leave();
    fd_ = fd;
    root_ = false;
  }
  void enterRoot() {
    leave();
    root_ = true;
  }
  void leave() {
    if (fd_ >= 0) close(fd_);
    fd_ = AT_FDCWD;
    dir_.reset();
  }

  // This directory's status, looked up once; null and errno if it fails.
  const struct stat* dir() {
    if (dir_) return &*dir_;
    struct stat st {};
    if ((fd_ >= 0 ? fstat(fd_, &st) : stat(root_ ? "/" : ".", &st)) != 0) return nullptr;
    return &dir_.emplace(st);
  }

  // The target of the link `name` into `target`, when it may be followed:
  // 0, kUntrusted or the errno.
  int readLink(std::string_view name, std::string& target) {
    const struct stat* dir = this->dir();
    if (!dir) return errno;
    char buf[PATH_MAX];
    ssize_t n;
    if (!othersMayWrite(*dir)) {
      n = readlinkat(fd_, spell(name), buf, sizeof buf);
    } else {
      // Judged and read through its own descriptor: the link read is the
      // link judged, whatever is renamed in between.
      int fd = open(name, kStepFlags);
      if (fd < 0) return errno;
      struct stat link {};
      int err = fstat(fd, &link) == 0 ? 0 : errno;
      if (!err && !S_ISLNK(link.st_mode)) err = EAGAIN;
      if (!err && !trustedLink(link, *dir)) err = kUntrusted;
      n = err ? -1 : readlinkat(fd, "", buf, sizeof buf);
      if (n < 0 && !err) err = errno;
      close(fd);
      if (err) return err;
    }
    if (n < 0) return errno;
    if (static_cast<size_t>(n) == sizeof buf) return ENAMETOOLONG;
    if (n == 0) return ENOENT;
    target.assign(buf, static_cast<size_t>(n));
    return 0;
  }

  // Whether the file `st`, found here, may be read: where others may write,
  // only root's or the run's user's, with no other name (a hard link is how
  // another user would plant root's file here): 0, kUntrusted or the errno.
  int judgeFile(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return 0;
    if ((st.st_uid == 0 || st.st_uid == geteuid()) && st.st_nlink == 1) return 0;
    const struct stat* dir = this->dir();
    if (!dir) return errno;
    return othersMayWrite(*dir) ? kUntrusted : 0;
  }

 private:
  const char* spell(std::string_view name) {
    char* end = name_;
    if (root_ && fd_ < 0) *end++ = '/';
    *std::copy(name.begin(), name.end(), end) = '\0';
    return name_;
  }

  // With no second descriptor to be had, the working directory holds this
  // one for the rest of the walk (an O_PATH descriptor since Linux 3.5).
  bool holdAsWorkingDirectory() {
    char here[PATH_MAX];
    if (cwd_.empty() && getcwd(here, sizeof here)) cwd_ = here;
    if (cwd_.empty() || fchdir(fd_) != 0) {
      errno = EMFILE;
      return false;
    }
    close(fd_);
    fd_ = AT_FDCWD;
    root_ = false;
    return true;
  }

  int fd_ = AT_FDCWD;
  bool root_;
  std::optional<struct stat> dir_;
  std::string cwd_;
  char name_[NAME_MAX + 2];
};

// The file `name` the walk found, of status `st`, judged, opened where the
// walk stands and read.
FileContent readFound(Walk& walk, std::string_view name, const struct stat& st,
                      const std::string& path, size_t limit) {
  if (int err = walk.judgeFile(st)) return {{}, openError(path, err)};
  if (std::optional<FileContent> settled = settledByKind(st, path, limit))
    return std::move(*settled);
  int fd = walk.open(name, kReadFlags);
  if (fd < 0) return {{}, openError(path, errno)};
  // A read holds one descriptor at a time but for the instant above.
  walk.leave();
  struct stat now {};
  FileContent content;
  if (fstat(fd, &now) != 0) {
    content.err = fileError("read", path, errno);
  } else if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    content.err = openError(path, EAGAIN);  // no longer the file judged
  } else {
    content = readOpen(fd, now, path, limit);
  }
  close(fd);
  return content;
}

}  // namespace

FileContent readWholeFile(const std::string& path, size_t limit) {
  if (path.empty()) return {{}, openError(path, ENOENT)};
  Walk walk(path.starts_with('/'));
  std::string rest = path;  // what is left to walk
  size_t at = 0;
  int links = 0;
  for (;;) {
    at = std::min(rest.find_first_not_of('/', at), rest.size());
    size_t end = std::min(rest.find('/', at), rest.size());
    std::string_view name(rest.data() + at, end - at);
    at = end;
    if (name.empty()) return {{}, fileError("read", path, EISDIR)};  // ended on a directory
    if (name == ".") continue;
    if (name.size() > NAME_MAX) return {{}, openError(path, ENAMETOOLONG)};
    bool last = end == rest.size();
    if (!last) {
      int fd = walk.open(name, kStepFlags | O_DIRECTORY);
      if (fd >= 0) {
        walk.enter(fd);
        continue;
      }
      if (errno != ENOTDIR) return {{}, openError(path, errno)};
    }
    struct stat st {};
    if (int err = walk.look(name, st)) return {{}, openError(path, err)};
    if (!S_ISLNK(st.st_mode)) {
      if (!last) return {{}, openError(path, ENOTDIR)};
      return readFound(walk, name, st, path, limit);
    }
    if (++links > kMaxLinks) return {{}, openError(path, ELOOP)};
    std::string target;
    if (int err = walk.readLink(name, target)) return {{}, openError(path, err)};
    // The link's target takes its place, from the directory that holds it.
    rest = target + rest.substr(end);
    at = 0;
    if (target.starts_with('/')) walk.enterRoot();
  }
}

Error statPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? Error() : fileError("stat", path, errno);
}

}  // namespace preflight
