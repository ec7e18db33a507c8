// Wiping memory that held a secret (a key's file, the caller's environment)
// before it is given back or left behind: explicit_bzero, which no compiler
// drops as a store to memory that is not read again.
#pragma once

#include <string.h>

#include <cstddef>
#include <string>

namespace preflight {

inline void wipe(void* bytes, size_t size) {
  explicit_bzero(bytes, size);
}

// The string's bytes, then the string emptied.
inline void wipe(std::string& s) {
  wipe(s.data(), s.size());
  s.clear();
}

}  // namespace preflight
