// Which time zone the log stamps use. The C library would also accept POSIX
// rule texts and wait on a FIFO named by TZ; the zone is chosen here instead,
// so that only a real zone file is ever used and anything else gives UTC.
#pragma once

#include <string>
#include <string_view>

namespace preflight {

struct ZonePaths {
  std::string_view zoneinfo = "/usr/share/zoneinfo";
  std::string_view localtime = "/etc/localtime";
};

// The zone file for the value of TZ (nullptr when unset), or the empty text
// for UTC: no TZ means the system zone; an empty TZ, a name or path that is
// not a valid zone file and a missing system zone all mean UTC.
std::string zoneFileFor(const char* tz, const ZonePaths& paths = {});

// Makes local time, as the C library computes it, follow `zoneFile` (UTC
// when empty).
void useZone(const std::string& zoneFile);

}  // namespace preflight
