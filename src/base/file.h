// Reading the device's small files without trusting them: a FIFO, a device
// node or a huge file planted at a known path must neither block the boot
// nor fill memory.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "base/error.h"

namespace preflight {

// No file the run reads legitimately comes near this.
inline constexpr size_t kMaxFileBytes = 1 << 20;

struct FileContent {
  std::string data;
  Error err;
};

// The whole file at `path`, read without blocking and closed at once. A file
// longer than `limit` bytes fails with "read PATH: file too large", and so
// does a device node other than /dev/null (which reads as empty), never
// opened. It holds at most one descriptor beyond those already open.
FileContent readWholeFile(const std::string& path, size_t limit = kMaxFileBytes);

// The same with the call that looks at the file through its O_PATH
// descriptor given (fstat above): a test stands in for a kernel before 3.6,
// where that fails with EBADF.
using LookFn = int (*)(int fd, struct stat* st);
FileContent readWholeFile(const std::string& path, size_t limit, LookFn look);

// The read by path, for when the look-up's descriptor cannot be reopened
// (no /proc, no descriptor to spare, a kernel before 3.6): links followed by
// hand and the file's kind judged before it is opened. With `looked`, a
// path that no longer names that file fails with "open PATH: resource
// temporarily unavailable".
FileContent readByPath(const std::string& path, const struct stat* looked, size_t limit);

// Whether `path` exists, following symbolic links: no error, or "stat PATH: ...".
Error statPath(const std::string& path);

}  // namespace preflight
