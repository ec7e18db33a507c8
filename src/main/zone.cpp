#include "main/zone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace preflight {

namespace {

// A regular file that starts with the zone-file magic. The C library reads
// and checks the rest, and falls back to UTC if it is corrupt.
bool isZoneFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  char magic[4];
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            read(fd, magic, sizeof magic) == sizeof magic && std::string_view(magic, 4) == "TZif";
  close(fd);
  return ok;
}

}  // namespace

std::string zoneFileFor(const char* tz, const ZonePaths& paths) {
  std::string file;
  if (tz == nullptr) {
    file = paths.localtime;
  } else {
    std::string_view name = tz;
    if (name.starts_with(':')) name.remove_prefix(1);
    if (name.empty()) return {};
    file = name.starts_with('/') ? "" : std::string(paths.zoneinfo) + "/";
    file += name;
  }
  return isZoneFile(file) ? file : std::string();
}

void useZone(const std::string& zoneFile) {
  // The leading colon makes the C library take the value as a file, never
  // as a rule text.
  setenv("TZ", zoneFile.empty() ? "UTC0" : (":" + zoneFile).c_str(), 1);
  tzset();
}

}  // namespace preflight
