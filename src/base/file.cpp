// Reads a small file by walking its path one name at a time on directories
// it holds open, judging each link and the file itself before anything is
// opened for reading, so that neither a swapped name nor another user's
// plant leads the read elsewhere.
#include "base/file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "base/wipe.h"

namespace preflight {

namespace {

// O_NONBLOCK: opening a FIFO without a writer, or reading one whose writer
// sends nothing, returns at once instead of waiting. O_NOFOLLOW: a link put
// at the name since it was judged fails the open (ELOOP).
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
// O_PATH opens nothing: no device driver sees a step of the walk.
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxLinks = 40;  // the kernel's own bound

// What each step of the walk gives: its value, or the errno that stops the
// walk there (0 when it goes on).
template <class T>
struct Step {
  T value{};
  int err = 0;
};

FileContent failed(const std::string& path, int err) {
  return {{}, fileError("open", path, err)};
}

FileContent planted(const std::string& path) {
  return {{}, Error("open " + path + ": may be another user's, in a directory others may write")};
}

Error tooLarge(const std::string& path) {
  return Error("read " + path + ": file too large");
}

// A group- or world-writable directory, sticky or not, or one that a user
// other than root and the run's user owns, who may change whatever it
// holds, whatever its mode says.
bool othersMayWrite(const struct stat& dir) {
  return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (dir.st_uid != 0 && dir.st_uid != geteuid());
}

// Whether no one but root and the run's user can have put `found` in `dir`.
// Where others may write, a directory passes (what it holds is judged by its
// own owner and mode), a link only when the run's user made it or root did
// in a directory of root's, and a file only when it is root's or the run's
// user's and has no other name (a hard link is how another user would plant
// root's file there).
bool trusted(const struct stat& found, const struct stat& dir) {
  if (!othersMayWrite(dir) || S_ISDIR(found.st_mode)) return true;
  uid_t owner = found.st_uid;
  if (S_ISLNK(found.st_mode)) return owner == geteuid() || (owner == 0 && dir.st_uid == 0);
  return (owner == 0 || owner == geteuid()) && found.st_nlink == 1;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Step<struct stat> statusOf(int fd) {
  Step<struct stat> st;
  if (fstat(fd, &st.value) != 0) st.err = errno;
  return st;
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

// Set once a read could not put the working directory back: a relative
// path would then start from wherever the walk left it, not from where its
// caller meant, so none is walked any more.
bool workingDirectoryLost = false;

// Whether `path` would start from a working directory that was lost. The
// kernel answers the same in a working directory that was removed.
bool startsNowhere(const std::string& path) {
  return workingDirectoryLost && !path.starts_with('/');
}

// The one-descriptor step. With no second descriptor to be had, the
// directory the walk stands in becomes the process's working directory for
// the rest of the read (an O_PATH descriptor can be entered since Linux 3.5).
// The working directory it replaces is put back by name, since holding it
// would take the very descriptor that is missing, and checked to be the
// same directory.
class WorkingDirectory {
 public:
  ~WorkingDirectory() { putBack(); }

  // Makes the directory `fd` the working directory, the present one noted
  // the first time: false when it cannot be noted or `fd` not entered.
  bool hold(int fd) {
    char here[PATH_MAX];
    if (name_.empty() && getcwd(here, sizeof here) && stat(".", &noted_) == 0) name_ = here;
    return !name_.empty() && fchdir(fd) == 0;
  }

  // The working directory noted, if any, back in its place; should it no
  // longer be there by that name, it is lost.
  void putBack() {
    if (name_.empty()) return;
    struct stat back {};
    if (chdir(name_.c_str()) != 0 || stat(".", &back) != 0 || !sameFile(back, noted_)) {
      workingDirectoryLost = true;
    }
    name_.clear();
  }

 private:
  std::string name_;
  struct stat noted_ {};
};

// The directory a walk stands in: a descriptor it holds or, while it holds
// none, the root (names then start with '/') or the working directory.
class Walk {
 public:
  explicit Walk(bool atRoot) : root_(atRoot) {}
  ~Walk() { leave(); }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // `name` in this directory opened with `flags`.
  Step<int> open(std::string_view name, int flags) {
    const char* spelt = spell(name);
    int fd = openat(fd_, spelt, flags);
    if (fd < 0 && errno == EMFILE && fd_ >= 0) {
      if (!cwd_.hold(fd_)) return {.err = EMFILE};
      // The same directory, now the working one: its status stays.
      close(fd_);
      fd_ = AT_FDCWD;
      root_ = false;
      fd = openat(AT_FDCWD, spelt, flags);
    }
    if (fd < 0) return {.err = errno};
    return {.value = fd};
  }

  // The directories `dirs`, from here, entered in one call that follows no
  // link: 0, or the errno of the kernel's refusal, nothing entered.
  int enterAll(const std::string& dirs) {
    std::string spelt = root_ && fd_ < 0 && !dirs.starts_with('/') ? "/" + dirs : dirs;
    open_how how{.flags = kStepFlags | O_DIRECTORY, .mode = 0, .resolve = RESOLVE_NO_SYMLINKS};
    int fd = static_cast<int>(syscall(__NR_openat2, fd_, spelt.c_str(), &how, sizeof how));
    if (fd < 0) return errno;
    enter(fd);
    return 0;
  }

  // The status of `name` itself, a link not followed.
  Step<struct stat> look(std::string_view name) {
    Step<struct stat> st;
    if (fstatat(fd_, spell(name), &st.value, AT_SYMLINK_NOFOLLOW) != 0) st.err = errno;
    return st;
  }

  // The target of the link `name`, looked at as `looked`.
  Step<std::string> readLink(std::string_view name, const struct stat& looked) {
    Step<const struct stat*> dir = this->dir();
    if (dir.err) return {.err = dir.err};
    if (!othersMayWrite(*dir.value)) return target(fd_, spell(name));
    // Read through its own descriptor: the link read is the link judged,
    // whatever is renamed in between.
    Step<int> link = open(name, kStepFlags);
    if (link.err) return {.err = link.err};
    Step<struct stat> now = statusOf(link.value);
    if (!now.err && !sameFile(now.value, looked)) now.err = EAGAIN;
    Step<std::string> read = now.err ? Step<std::string>{.err = now.err} : target(link.value, "");
    close(link.value);
    return read;
  }

  // The file `name`, found here as `found` and judged, opened and read.
  FileContent read(std::string_view name, const struct stat& found, const std::string& path,
                   size_t limit) {
    if (std::optional<FileContent> settled = settledByKind(found, path, limit))
      return std::move(*settled);
    Step<int> file = open(name, kReadFlags);
    if (file.err) return failed(path, file.err);
    // A read holds one descriptor at a time but for the instant above.
    leave();
    Step<struct stat> now = statusOf(file.value);
    FileContent content;
    if (now.err) {
      content.err = fileError("read", path, now.err);
    } else if (!sameFile(now.value, found)) {
      content = failed(path, EAGAIN);  // no longer the file judged
    } else {
      content = readOpen(file.value, now.value, path, limit);
    }
    close(file.value);
    return content;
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

  // Done: the working directory back as the read found it.
  void finish() {
    leave();
    cwd_.putBack();
  }

  // This directory's status, looked up once.
  Step<const struct stat*> dir() {
    if (!dir_) {
      struct stat st {};
      if ((fd_ >= 0 ? fstat(fd_, &st) : stat(root_ ? "/" : ".", &st)) != 0) return {.err = errno};
      dir_ = st;
    }
    return {.value = &*dir_};
  }

 private:
  void leave() {
    if (fd_ >= 0) close(fd_);
    fd_ = AT_FDCWD;
    dir_.reset();
  }

  // What the link `name` in `dirfd` (itself, with "") holds; never empty.
  static Step<std::string> target(int dirfd, const char* name) {
    char buf[PATH_MAX];
    ssize_t n = readlinkat(dirfd, name, buf, sizeof buf);
    if (n < 0) return {.err = errno};
    if (static_cast<size_t>(n) == sizeof buf) return {.err = ENAMETOOLONG};
    if (n == 0) return {.err = ENOENT};
    return {.value = std::string(buf, static_cast<size_t>(n))};
  }

  const char* spell(std::string_view name) {
    char* end = name_;
    if (root_ && fd_ < 0) *end++ = '/';
    *std::copy(name.begin(), name.end(), end) = '\0';
    return name_;
  }

  int fd_ = AT_FDCWD;
  bool root_;
  std::optional<struct stat> dir_;
  WorkingDirectory cwd_;
  char name_[NAME_MAX + 2];
};

// Whether the kernel's answer that a name of `dirs` is not there is the one
// the walk would give: no name the walk would refuse as too long comes
// first, and the whole is not too long for the kernel to look at.
bool missingAsWalked(std::string_view dirs) {
  if (dirs.size() >= PATH_MAX) return false;
  size_t name = 0;
  for (char c : dirs) {
    name = c == '/' ? 0 : name + 1;
    if (name > NAME_MAX) return false;
  }
  return true;
}

// The directories before the last name of `rest`, entered in one call
// where none of them is a link: the kernel then walks them as the loop
// below would, a name at a time with nothing followed, and only a link
// needs the loop's judgement. Where it refuses a link (ELOOP), has no such
// call (ENOSYS) or fails in any other way than a name not there, nothing
// is entered and the loop walks them itself, its errors its own. Gives
// where in `rest` the loop goes on (0: from its start), or the error that
// ends the read.
Step<size_t> enterDirectories(Walk& walk, const std::string& rest) {
  size_t last = rest.find_last_of('/');
  if (last == std::string::npos || rest.find_first_not_of('/') >= last) return {};
  std::string dirs = rest.substr(0, last);
  int err = walk.enterAll(dirs);
  if (err == 0) return {.value = last};
  if (err == ENOENT && missingAsWalked(dirs)) return {.err = ENOENT};
  return {};
}

// Walks `path` one name at a time and reads the file it ends on, each link
// and the file judged by the one rule first.
FileContent walkAndRead(Walk& walk, const std::string& path, size_t limit) {
  std::string rest = path;  // what is left to walk
  size_t at = 0;
  int links = 0;
  bool fresh = true;  // `rest` is new: its directories are yet to be entered
  for (;;) {
    if (fresh) {
      Step<size_t> entered = enterDirectories(walk, rest);
      if (entered.err) return failed(path, entered.err);
      at = entered.value;
      fresh = false;
    }
    at = std::min(rest.find_first_not_of('/', at), rest.size());
    size_t end = std::min(rest.find('/', at), rest.size());
    std::string_view name(rest.data() + at, end - at);
    at = end;
    if (name.empty()) return {{}, fileError("read", path, EISDIR)};  // ended on a directory
    if (name == ".") continue;
    if (name.size() > NAME_MAX) return failed(path, ENAMETOOLONG);
    bool last = end == rest.size();
    if (!last) {
      Step<int> dir = walk.open(name, kStepFlags | O_DIRECTORY);
      if (!dir.err) {
        walk.enter(dir.value);
        continue;
      }
      if (dir.err != ENOTDIR) return failed(path, dir.err);
    }
    Step<struct stat> found = walk.look(name);
    if (found.err) return failed(path, found.err);
    bool link = S_ISLNK(found.value.st_mode);
    if (!link && !last) return failed(path, ENOTDIR);
    if (link && ++links > kMaxLinks) return failed(path, ELOOP);
    Step<const struct stat*> dir = walk.dir();
    if (dir.err) return failed(path, dir.err);
    if (!trusted(found.value, *dir.value)) return planted(path);
    if (!link) return walk.read(name, found.value, path, limit);
    Step<std::string> target = walk.readLink(name, found.value);
    if (target.err) return failed(path, target.err);
    // The link's target takes its place, from the directory that holds it.
    rest = target.value + rest.substr(end);
    fresh = true;
    if (target.value.starts_with('/')) walk.enterRoot();
  }
}

}  // namespace

FileContent readWholeFile(const std::string& path, size_t limit) {
  if (path.empty() || startsNowhere(path)) return failed(path, ENOENT);
  Walk walk(path.starts_with('/'));
  FileContent content = walkAndRead(walk, path, limit);
  walk.finish();
  return content;
}

Error statPath(const std::string& path) {
  struct stat st;
  int err = startsNowhere(path) ? ENOENT : stat(path.c_str(), &st) == 0 ? 0 : errno;
  return err ? fileError("stat", path, err) : Error();
}

}  // namespace preflight
