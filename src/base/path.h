// Lexical path handling for the identity files in the temporary directory.
#pragma once

#include <string>
#include <string_view>

namespace preflight {

// The shortest path that names the same file by lexical rules alone:
// repeated slashes collapse, "." elements go, "x/.." pairs go, ".." at the
// root goes, a trailing slash goes; an empty result is ".".
std::string cleanPath(std::string_view path);

// `dir` and `name` joined with one slash, then cleaned.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace preflight
