/*
 * Covers the choice of a zone file and the stamps that follow from it. The table works on a
 * made-up zone directory, so it does not depend on the host; the stamp test needs the host's zone
 * database.
 */
#include "main/zone.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "main/log.h"
#include "main/testing.h"

namespace preflight {
namespace {

using testing::TempDir;

TEST(ZoneFileFor, Table) {
  TempDir dir;
  std::string zoneinfo = dir / "zoneinfo";
  // Four bytes of magic are enough here, because zoneFileFor looks no further into the file.
  dir.write("zoneinfo/Asia/Shanghai", "TZif2...");
  dir.write("zoneinfo/Bogus", "not a zone file");
  dir.write("localtime", "TZif2...");
  dir.write("other.tzif", "TZif2...");
  // Opening a FIFO for reading would wait for a writer; the case returns at once only because the
  // open is non-blocking.
  mkfifo((dir / "zoneinfo/Fifo").c_str(), 0600);
  std::string localtime = dir / "localtime", missing = dir / "missing";
  ZonePaths paths{zoneinfo, localtime};
  ZonePaths noLocaltime{zoneinfo, missing};
  struct Case {
    const char* tz;
    const ZonePaths& paths;
    std::string want;
  } cases[] = {
      {nullptr, paths, dir / "localtime"},
      {nullptr, noLocaltime, ""},
      {"", paths, ""},
      {":", paths, ""},
      {"Asia/Shanghai", paths, zoneinfo + "/Asia/Shanghai"},
      {":Asia/Shanghai", paths, zoneinfo + "/Asia/Shanghai"},
      {"Asia/Nowhere", paths, ""},
      {"CST-8", paths, ""},
      {"Bogus", paths, ""},
      {"Asia", paths, ""},
      {"Fifo", paths, ""},
      {"../other.tzif", paths, zoneinfo + "/../other.tzif"},
      {"/dev/zero", paths, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zoneFileFor(c.tz, c.paths), c.want) << (c.tz ? c.tz : "(unset)");
  }
  std::string absolute = dir / "other.tzif";
  EXPECT_EQ(zoneFileFor(absolute.c_str(), paths), absolute);
  // A name of 5000 bytes is longer than a path may be, so the open fails and the result is UTC.
  EXPECT_EQ(zoneFileFor(std::string(5000, 'x').c_str(), paths), "");
}

class Stamp : public ::testing::Test {
 protected:
  // TZ belongs to the whole process, so each test hands it back as UTC.
  void TearDown() override { useZone(""); }
};

TEST_F(Stamp, RendersLocalTimeWithMillisecondsCut) {
  // 2026-12-15 06:42:25.999999999 UTC
  timespec t{1797316945, 999999999};
  useZone("");
  EXPECT_EQ(stamp(t), "2026-12-15 06:42:25.999");
  std::string shanghai = zoneFileFor("Asia/Shanghai");
  ASSERT_FALSE(shanghai.empty()) << "needs the system zone database";
  useZone(shanghai);
  EXPECT_EQ(stamp(t), "2026-12-15 14:42:25.999");
  // One million nanoseconds is 1 ms, and the epoch is 08:00 at UTC+8.
  EXPECT_EQ(stamp(timespec{0, 1000000}), "1970-01-01 08:00:00.001");
}

}  // namespace
}  // namespace preflight
