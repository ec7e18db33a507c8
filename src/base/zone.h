// The time zone of the log stamps, read from a zone file (TZif) by our own
// code. The C library's reader would go through stdio and scanf, with their
// locale tables, at every boot, would take POSIX rule texts and paths from TZ
// as they come, and would wait on a FIFO; here only a regular zone file is
// used, and anything else gives UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace preflight {

struct ZonePaths {
  std::string_view zoneinfo = "/usr/share/zoneinfo";
  std::string_view localtime = "/etc/localtime";
};

struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;  // month and day from 1
};

// The daylight-saving rule of a zone file's footer ("CET-1CEST,M3.5.0,M10.5.0/3"),
// which gives the offsets after the file's last transition.
struct ZoneRule {
  struct Change {
    enum Kind { kJulian, kDayOfYear, kMonthWeekDay } kind = kMonthWeekDay;
    int day = 0, week = 0, month = 0;  // Jn or n in `day`; Mm.w.d
    int32_t seconds = 7200;            // local time of day of the change
  };
  int32_t standardOffset = 0;  // seconds east of UTC
  std::optional<int32_t> daylightOffset;
  Change start, end;

  // The rule in `text`, or nullopt where the text is not one.
  static std::optional<ZoneRule> parse(std::string_view text);
  int32_t offsetAt(int64_t t) const;
};

class Zone {
 public:
  // UTC.
  Zone() = default;

  // The zone in zone-file data, or nullopt where the data is not a valid
  // zone file.
  static std::optional<Zone> parse(std::string_view data);

  // What a clock in this zone shows at `t` seconds since the epoch.
  CivilTime civil(int64_t t) const;

 private:
  int32_t offsetAt(int64_t t) const;

  std::vector<int64_t> transitions_;
  std::vector<uint8_t> transitionTypes_;
  std::vector<int32_t> typeOffsets_;
  int32_t initialOffset_ = 0;
  std::optional<ZoneRule> rule_;
};

// The zone for the value of TZ (nullptr when unset): no TZ means the system
// zone; an empty TZ, a name or path that is not a valid zone file and a
// missing system zone all mean UTC.
Zone zoneFor(const char* tz, const ZonePaths& paths = {});

}  // namespace preflight
