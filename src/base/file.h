// Reading the device's small files without trusting them: a FIFO, a device
// node or a huge file planted at a known path must neither block the boot
// nor fill memory, and what another user may have planted in a directory
// that others may write is not read at all.
#pragma once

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

// The whole file at `path`, read without blocking and closed at once. The
// path is walked one name at a time from directories held open, links
// followed as the kernel would, so that swapping a name already passed
// changes nothing. In a directory that others may write (its group or
// anyone, or one that a user other than root and the run's user owns), a
// link is followed only when it is the run's user's or, in a directory of
// root's, root's, and a file is read only when it is root's or the
// run's user's and has no other name; anything else there fails with "open PATH:
// may be another user's, in a directory others may write". A file longer
// than `limit` bytes fails with "read PATH: file too large", and so does a
// device node other than /dev/null (which reads as empty), never opened. It
// needs room for one descriptor beyond those already open: with no other, it
// walks in the working directory and puts that back. Should that fail, every
// later relative path fails with "open PATH: no such file or directory".
FileContent readWholeFile(const std::string& path, size_t limit = kMaxFileBytes);

// Whether `path` exists, following symbolic links: no error, or "stat PATH: ...",
// a relative path failing as readWholeFile's do once the working directory
// could not be put back.
Error statPath(const std::string& path);

}  // namespace preflight
