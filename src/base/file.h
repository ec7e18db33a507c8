// Reading the device's small files without trusting them: a FIFO, a device
// node or a huge file planted at a known path must neither block the boot
// nor fill memory.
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

// The whole file at `path`, read without blocking and closed at once. A file
// longer than `limit` bytes fails with "read PATH: file too large".
FileContent readWholeFile(const std::string& path, size_t limit = kMaxFileBytes);

// Whether `path` exists, following symbolic links: no error, or "stat PATH: ...".
Error statPath(const std::string& path);

}  // namespace preflight
