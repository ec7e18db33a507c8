#include "pslh/version.h"

#include "base/file.h"
#include "base/log.h"
#include "base/text.h"

namespace preflight {

bool versionAtOrBelow(std::string_view version, std::string_view min) {
  // char_traits<char> compares bytes as unsigned, and a prefix sorts first.
  return version.compare(min) <= 0;
}

bool IsPslh(std::span<const char* const> files) {
  std::string current;
  for (const char* path : files) {
    FileContent file = readWholeFile(path);
    if (file.err) {
      log(kVersionUnreadLine, {path, file.err});
      continue;
    }
    current = trimSpace(file.data);
    if (!current.empty()) break;
    log(kVersionEmptyLine, {path});
  }
  bool isPslh = !current.empty() && versionAtOrBelow(current, pslhMinVersion);
  log(kVersionEndLine, {pslhMinVersion, current, isPslh});
  return isPslh;
}

}  // namespace preflight
