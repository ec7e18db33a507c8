#include "main/identity.h"

#include <cstdlib>

#include "base/file.h"
#include "base/log.h"
#include "base/path.h"
#include "base/text.h"
#include "base/wipe.h"

namespace preflight {

std::string deviceSn;
std::string deviceRkey;

namespace {

// The frames the signing left below the run's: the hash's inner rounds keep
// words of the key there, out of any caller's reach. The exchange that
// follows uses more stack than this, so the wipe costs no page of its own.
[[gnu::noinline]] void wipeStackBelow() {
  char area[8 * 1024];
  wipe(area, sizeof area);
  asm volatile("" : : "r"(area) : "memory");
}

}  // namespace

std::vector<std::string> identityCandidates(std::string_view name, const char* tmpdir) {
  std::string_view temp = tmpdir && *tmpdir ? tmpdir : "/tmp";
  std::vector<std::string> paths = {joinPath("/etc/vantu", name), joinPath("/tmp", name),
                                    joinPath(temp, name)};
  // With no TMPDIR (or one that names /tmp or /etc/vantu) the temporary
  // directory's file is one already tried: a second read of it would find
  // what the first did, at the cost of its lookups.
  if (paths[2] == paths[1] || paths[2] == paths[0]) paths.pop_back();
  return paths;
}

std::string readFile(std::span<const std::string> paths) {
  for (const std::string& path : paths) {
    FileContent file = readWholeFile(path);
    if (file.err) continue;
    // The file's bytes die with `file`, on the heap past a short value.
    std::string value(trimSpace(file.data));
    wipe(file.data);
    return value;
  }
  return {};
}

void initBase() {
  deviceSn = readFile(identityCandidates(".efuse_sn", getenv("TMPDIR")));
  deviceRkey = readFile(identityCandidates(".efuse_rkey", getenv("TMPDIR")));
  log("sn: %v, rkey: %v", {deviceSn, deviceRkey.size()});
}

void forgetReadKey() {
  wipe(deviceRkey);
  wipeStackBelow();
}

}  // namespace preflight
