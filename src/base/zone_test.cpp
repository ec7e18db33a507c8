#include "base/zone.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "base/log.h"
#include "support/testkit.h"

namespace preflight {
namespace {

using testkit::TempDir;

constexpr const char* kZoneinfo = "/usr/share/zoneinfo";
// 2026-12-15 06:42:25 UTC
constexpr int64_t kNow = 1797316945;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string shown(const Zone& zone, int64_t t) {
  return stamp(timespec{static_cast<time_t>(t), 0}, zone).substr(0, 19);
}

TEST(ZoneFor, ReadsOnlyValidZoneFiles) {
  std::string shanghai = slurp(std::string(kZoneinfo) + "/Asia/Shanghai");
  ASSERT_FALSE(shanghai.empty()) << "needs the system zone database";
  TempDir dir;
  std::string zoneinfo = dir / "zoneinfo";
  dir.write("zoneinfo/Asia/Shanghai", shanghai);
  dir.write("zoneinfo/Bogus", "not a zone file");
  dir.write("zoneinfo/Cut", shanghai.substr(0, 100));
  dir.write("localtime", shanghai);
  dir.write("other.tzif", shanghai);
  mkfifo((dir / "zoneinfo/Fifo").c_str(), 0600);
  std::string localtime = dir / "localtime", missing = dir / "missing";
  ZonePaths paths{zoneinfo, localtime};
  ZonePaths noLocaltime{zoneinfo, missing};
  const std::string utc = "2026-12-15 06:42:25", east8 = "2026-12-15 14:42:25";
  struct Case {
    const char* tz;
    const ZonePaths& paths;
    const std::string& want;
  } cases[] = {
      {nullptr, paths, east8},
      {nullptr, noLocaltime, utc},
      {"", paths, utc},
      {":", paths, utc},
      {"Asia/Shanghai", paths, east8},
      {":Asia/Shanghai", paths, east8},
      {"Asia/Nowhere", paths, utc},
      {"CST-8", paths, utc},
      {"Bogus", paths, utc},
      {"Cut", paths, utc},
      {"Asia", paths, utc},
      {"Fifo", paths, utc},
      {"../other.tzif", paths, east8},
      {"/dev/zero", paths, utc},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(zoneFor(c.tz, c.paths), kNow), c.want) << (c.tz ? c.tz : "(unset)");
  }
  std::string absolute = dir / "other.tzif";
  EXPECT_EQ(shown(zoneFor(absolute.c_str(), paths), kNow), east8);
  EXPECT_EQ(shown(zoneFor(std::string(5000, 'x').c_str(), paths), kNow), utc);
}

// Zone files whose counts or indices point outside the data are refused,
// however they are cut or bent.
TEST(ZoneParse, RefusesCorruptData) {
  std::string good = slurp(std::string(kZoneinfo) + "/America/New_York");
  ASSERT_GT(good.size(), 100u);
  ASSERT_TRUE(Zone::parse(good));
  size_t footer = good.rfind('\n', good.size() - 2);
  for (size_t n = 0; n < footer; ++n) {
    EXPECT_FALSE(Zone::parse(good.substr(0, n))) << "cut at " << n;
  }
  auto bent = [&](size_t at, std::string_view bytes) {
    std::string data = good;
    data.replace(at, bytes.size(), bytes);
    return data;
  };
  auto count = [&](size_t at) {
    return uint32_t(uint8_t(good[at])) << 24 | uint32_t(uint8_t(good[at + 1])) << 16 |
           uint32_t(uint8_t(good[at + 2])) << 8 | uint8_t(good[at + 3]);
  };
  // The 64-bit header follows the 32-bit data; the type indices follow the 64-bit times.
  size_t second =
      44 + count(32) * 5 + count(36) * 6 + count(40) + count(28) * 8 + count(24) + count(20);
  size_t indices = second + 44 + count(second + 32) * 8;
  const std::string huge("\xff\xff\xff\xff", 4), zero(4, '\0'), one("\0\0\0\1", 4);
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"magic", bent(0, "TZiF")},
      {"32-bit transition count", bent(32, huge)},
      {"second magic", bent(second, "TZiF")},
      {"transition count", bent(second + 32, huge)},
      {"type count", bent(second + 36, huge)},
      {"no types", bent(second + 36, zero)},
      {"leap count", bent(second + 28, huge)},
      {"character count", bent(second + 40, huge)},
      {"std/wall count", bent(second + 24, one)},
      {"UT/local count", bent(second + 20, one)},
      {"type index", bent(indices, "\x7f")},
  };
  for (const Case& c : cases) EXPECT_FALSE(Zone::parse(c.data)) << c.what;
}

std::string be32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A version 1 zone file with the given leap-second records and transitions,
// from UTC to one hour east and back in turn.
std::string withLeaps(std::initializer_list<std::pair<int32_t, int32_t>> leaps,
                      std::initializer_list<int32_t> transitions = {}) {
  auto count = [](size_t n) { return be32(static_cast<uint32_t>(n)); };
  std::string data = "TZif" + std::string(16, '\0') + be32(0) + be32(0) + count(leaps.size()) +
                     count(transitions.size()) + be32(2) + be32(8);
  for (int32_t at : transitions) data += be32(static_cast<uint32_t>(at));
  for (size_t i = 0; i < transitions.size(); ++i) data += i % 2 == 0 ? '\1' : '\0';
  data += be32(0) + std::string("\0\0", 2) + be32(3600) + std::string("\0\4", 2);
  data += std::string("UTC\0ONE\0", 8);
  for (auto [at, correction] : leaps) {
    data += be32(static_cast<uint32_t>(at)) + be32(static_cast<uint32_t>(correction));
  }
  return data;
}

// A version 2 zone file without transitions: one local time type at
// `offset` and the footer rule `footer`, as slim and hand-made files are.
std::string withoutTransitions(int32_t offset, std::string_view footer) {
  std::string header =
      "TZif2" + std::string(15, '\0') + be32(0) + be32(0) + be32(0) + be32(0) + be32(1) + be32(4);
  std::string block = be32(static_cast<uint32_t>(offset)) + std::string("\0\0ZZZ\0", 6);
  return header + block + header + block + "\n" + std::string(footer) + "\n";
}

// The offset follows the footer rule at every time when there are no
// transitions, in 64-bit time well past 2038 and 2106 too.
TEST(ZoneParse, FooterRuleWithoutTransitions) {
  auto aest = Zone::parse(withoutTransitions(36000, "AEST-10AEDT,M10.1.0,M4.1.0/3"));
  auto fixed = Zone::parse(withoutTransitions(0, "AAA-4"));
  auto noRule = Zone::parse(withoutTransitions(3600, ""));
  ASSERT_TRUE(aest && fixed && noRule);
  struct Case {
    const Zone& zone;
    int64_t t;
    const char* want;
  } cases[] = {
      {*aest, 1799971200, "2027-01-15 11:00:00"},  // summer: AEDT, +11
      {*aest, 1815609600, "2027-07-15 10:00:00"},  {*aest, 2210198400, "2040-01-15 11:00:00"},
      {*aest, 2225923200, "2040-07-15 10:00:00"},  {*aest, 4419187200, "2110-01-15 11:00:00"},
      {*aest, 4434825600, "2110-07-15 10:00:00"},  {*fixed, 2210198400, "2040-01-15 04:00:00"},
      {*fixed, 4434825600, "2110-07-15 04:00:00"}, {*noRule, 4434825600, "2110-07-15 01:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.zone, c.t), c.want) << c.t;
}

TEST(ZoneParse, LeapSecondsInTimeOrderOnly) {
  EXPECT_TRUE(Zone::parse(withLeaps({{100, 1}, {200, 2}})));
  EXPECT_FALSE(Zone::parse(withLeaps({{200, 1}, {100, 2}})));
  EXPECT_FALSE(Zone::parse(withLeaps({{100, 1}, {100, 2}})));
}

// A zone that counts leap seconds gives its transitions on such a clock:
// they are moved back by the seconds inserted before them, and the stamps,
// on the system clock, which counts none, show civil time.
TEST(ZoneParse, LeapSecondsAreNotShown) {
  auto zone = Zone::parse(withLeaps({{100, 1}, {200, 2}}, {150, 302}));
  ASSERT_TRUE(zone);
  struct Case {
    int64_t t;
    const char* want;
  } cases[] = {
      {100, "1970-01-01 00:01:40"}, {148, "1970-01-01 00:02:28"},
      {149, "1970-01-01 01:02:29"},  // 150 on the clock that counts one leap second
      {250, "1970-01-01 01:04:10"}, {299, "1970-01-01 01:04:59"},
      {300, "1970-01-01 00:05:00"},  // 302 on that clock
  };
  for (const Case& c : cases) EXPECT_EQ(shown(*zone, c.t), c.want) << c.t;
}

TEST(ZoneRule, OffsetsAroundTheChanges) {
  // 2026: Europe changes on March 29 01:00 UTC and October 25 01:00 UTC;
  // the US on March 8 07:00 UTC and November 1 06:00 UTC (New York);
  // Chile on September 6 04:00 UTC and April 5 03:00 UTC.
  struct Case {
    const char* rule;
    int64_t t;
    int32_t want;
  } cases[] = {
      {"CST-8", kNow, 8 * 3600},
      {"<+0330>-3:30", kNow, 3 * 3600 + 1800},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774746000 - 1, 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774746000, 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792890000 - 1, 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792890000, 3600},
      {"EST5EDT,M3.2.0,M11.1.0", 1772953200 - 1, -5 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0", 1772953200, -4 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0", 1793512800 - 1, -4 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0", 1793512800, -5 * 3600},
      {"EST5EDT", 1772953200, -4 * 3600},
      {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", 1788667200 - 1, -4 * 3600},
      {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", 1788667200, -3 * 3600},
      {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", 1775358000 - 1, -3 * 3600},
      {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", 1775358000, -4 * 3600},
      {"XXX3YYY,J60/0,J61/0", 1772323200 + 3 * 3600, -2 * 3600},  // March 1 2026
      {"XXX3YYY,59/0,60/0", 1772323200 + 3 * 3600, -2 * 3600},
  };
  for (const Case& c : cases) {
    auto rule = ZoneRule::parse(c.rule);
    ASSERT_TRUE(rule) << c.rule;
    EXPECT_EQ(rule->offsetAt(c.t), c.want) << c.rule << " at " << c.t;
  }
}

TEST(ZoneRule, RefusesWhatIsNotARule) {
  for (const char* text : {"", "CS", "CST", "CST-", "<+08>", "<+0>-8", "<+08-8", "8", "CST-8X",
                           "EST5EDT,M3.2.0", "EST5EDT,M13.2.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0",
                           "EST5EDT,M3.2.7,M11.1.0", "EST5EDT,J0,J100", "EST5EDT,366,1",
                           "EST5EDT,Q1,Q2", "EST5EDT,M3.2.0/,M11.1.0", "EST5EDT,M3.2.0,M11.1.0,"}) {
    EXPECT_FALSE(ZoneRule::parse(text)) << text;
  }
}

// Every zone file against the C library's reading of it, where that is
// glibc, whose reading is the run's: musl's differs where a zone's local
// mean time has seconds (it shows Indian/Mayotte's 1900 as 03:00:00, where
// glibc and the run show 03:00:56). The sanitizer build runs it.
#ifdef __GLIBC__
// A version 2+ file with no transitions and a footer rule.
bool footerWithoutTransitions(const std::string& data) {
  auto count = [&](size_t at) {
    return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
           uint32_t(uint8_t(data[at + 2])) << 8 | uint8_t(data[at + 3]);
  };
  if (data.size() < 44 || data[4] < '2') return false;
  size_t second =
      44 + count(32) * 5 + count(36) * 6 + count(40) + count(28) * 8 + count(24) + count(20);
  if (data.size() < second + 44 || count(second + 32) != 0) return false;
  return !data.ends_with("\n\n");
}
#endif

// Every zone of the system's database, this reader against the C library's,
// at each change of offset from 1900 to 2100 and either side of it.
class AgainstTheCLibrary : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  static long libraryOffset(int64_t t) {
    time_t v = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&v, &tm);
    return tm.tm_gmtoff;
  }

  static std::string libraryShown(int64_t t) {
    time_t v = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&v, &tm);
    char buf[40];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
  }

  // The first second in (lo, hi] at which the C library's offset differs
  // from its offset at lo.
  static int64_t changeAfter(int64_t lo, int64_t hi) {
    long before = libraryOffset(lo);
    while (hi - lo > 1) {
      int64_t mid = lo + (hi - lo) / 2;
      (libraryOffset(mid) == before ? lo : hi) = mid;
    }
    return hi;
  }

  // The zone at `path` against the C library's reading of `libraryPath`,
  // from 1900 to `to` (2100).
  void compare(const std::string& path, const std::string& libraryPath, int64_t to = 4102444800) {
    std::optional<Zone> zone = Zone::parse(slurp(path));
    ASSERT_TRUE(zone) << path;
    setenv("TZ", (":" + libraryPath).c_str(), 1);
    tzset();
    constexpr int64_t kFrom = -2208988800, kStep = 30 * 86400;
    long offset = libraryOffset(kFrom);
    for (int64_t t = kFrom; t < to; t += kStep) {
      ASSERT_EQ(shown(*zone, t), libraryShown(t)) << path << " at " << t;
      long next = libraryOffset(t + kStep);
      if (std::exchange(offset, next) == next) continue;
      int64_t change = changeAfter(t, t + kStep);
      ASSERT_EQ(shown(*zone, change - 1), libraryShown(change - 1)) << path << " at " << change - 1;
      ASSERT_EQ(shown(*zone, change), libraryShown(change)) << path << " at " << change;
    }
  }
};

#ifdef __GLIBC__
// Under full-system emulation every zone takes seconds: the guests of the
// kernel boots name a fixed sample in PREFLIGHT_ZONE_SAMPLE instead.
TEST_F(AgainstTheCLibrary, EveryZoneFile) {
  if (!std::filesystem::is_directory(kZoneinfo)) GTEST_SKIP() << "no zone database";
  if (const char* sample = getenv("PREFLIGHT_ZONE_SAMPLE")) {
    std::istringstream names(sample);
    for (std::string name; names >> name;) {
      compare(std::string(kZoneinfo) + "/" + name, std::string(kZoneinfo) + "/" + name);
      if (HasFatalFailure()) return;
    }
    return;
  }
  std::set<std::string> seen;  // the database holds many copies and links
  int zones = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kZoneinfo)) {
    std::string path = entry.path().string();
    if (!entry.is_regular_file() || path.find("/right/") != std::string::npos) continue;
    std::string data = slurp(path);
    if (!data.starts_with("TZif") || !seen.insert(data).second) continue;
    // The C library keeps to the first local time type when a file has no
    // transitions, where the format says its footer rule applies to all
    // times; FooterRuleWithoutTransitions covers these files.
    if (footerWithoutTransitions(data)) continue;
    compare(path, path);
    if (HasFatalFailure()) return;
    ++zones;
  }
  EXPECT_GT(zones, 300);
}

#endif

// A zone that counts leap seconds shows what the same zone without them
// shows (the C library, reading it, expects a clock that counts them). Its
// files end where the list of leap seconds expires, in 2026.
TEST_F(AgainstTheCLibrary, LeapSecondZonesShowCivilTime) {
  if (!std::filesystem::exists(std::string(kZoneinfo) + "/right/UTC")) {
    GTEST_SKIP() << "no leap-second zones";
  }
  for (const char* name : {"UTC", "Asia/Tokyo", "Europe/Berlin", "America/New_York"}) {
    std::string plain = std::string(kZoneinfo) + "/" + name;
    compare(std::string(kZoneinfo) + "/right/" + name, plain, 1767225600);  // 2026-01-01
    if (HasFatalFailure()) return;
  }
  auto tokyo = Zone::parse(slurp(std::string(kZoneinfo) + "/right/Asia/Tokyo"));
  ASSERT_TRUE(tokyo);
  EXPECT_EQ(shown(*tokyo, kNow), "2026-12-15 15:42:25");
}

}  // namespace
}  // namespace preflight
