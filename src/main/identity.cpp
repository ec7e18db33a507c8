#include "main/identity.h"

#include <cstdlib>

#include "base/file.h"
#include "base/log.h"
#include "base/path.h"
#include "base/text.h"

namespace preflight {

std::string deviceSn;
std::string deviceRkey;

std::vector<std::string> identityCandidates(std::string_view name, const char* tmpdir) {
  std::string_view temp = tmpdir && *tmpdir ? tmpdir : "/tmp";
  return {joinPath("/etc/vantu", name), joinPath("/tmp", name), joinPath(temp, name)};
}

std::string readFile(std::span<const std::string> paths) {
  for (const std::string& path : paths) {
    FileContent file = readWholeFile(path);
    if (!file.err) return std::string(trimSpace(file.data));
  }
  return {};
}

void initBase() {
  deviceSn = readFile(identityCandidates(".efuse_sn", getenv("TMPDIR")));
  deviceRkey = readFile(identityCandidates(".efuse_rkey", getenv("TMPDIR")));
  log("sn: %v, rkey: %v", {deviceSn, deviceRkey.size()});
}

}  // namespace preflight
