// Path cleaning: the result is clean (no empty, "." or needless ".."
// elements, no trailing slash), cleaning it again changes nothing, and it
// stays rooted exactly when the input was.
#include "base/path.h"

namespace {

bool isClean(std::string_view p) {
  if (p == "/" || p == ".") return true;
  if (p.empty() || p.ends_with('/')) return false;
  bool rooted = p.starts_with('/');
  if (rooted) p.remove_prefix(1);
  bool leadingUps = !rooted;
  while (!p.empty()) {
    size_t slash = p.find('/');
    std::string_view part = p.substr(0, slash);
    if (part.empty() || part == ".") return false;
    if (part == "..") {
      if (!leadingUps) return false;
    } else {
      leadingUps = false;
    }
    p.remove_prefix(slash == std::string_view::npos ? p.size() : slash + 1);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string clean = preflight::cleanPath(in);
  if (!isClean(clean)) __builtin_trap();
  if (preflight::cleanPath(clean) != clean) __builtin_trap();
  if (!in.empty() && in.starts_with('/') != clean.starts_with('/')) __builtin_trap();
  std::string joined = preflight::joinPath(in, ".efuse_sn");
  if (!joined.ends_with(".efuse_sn") || !isClean(joined)) __builtin_trap();
  return 0;
}
