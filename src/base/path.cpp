#include "base/path.h"

namespace preflight {

std::string cleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  // Built in place, with ".." cutting back to the last separator: no list
  // of the elements, as every file the run opens is named through here.
  std::string out = rooted ? "/" : "";
  out.reserve(path.size() + 1);
  size_t kept = out.size();  // what ".." cannot drop: the root, or leading ".." elements
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." && out.size() > kept) {
      size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos || cut < kept ? kept : cut);
      continue;
    }
    if (part == ".." && rooted) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
    if (part == "..") kept = out.size();
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined += '/';
  joined += name;
  return cleanPath(joined);
}

}  // namespace preflight
