#include "base/zone.h"

#include <algorithm>

#include "base/file.h"

namespace preflight {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Real zone files are a few KiB; anything near this is not one.
constexpr size_t kMaxZoneBytes = 256 * 1024;
constexpr size_t kHeaderBytes = 44;

int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}
int64_t floorMod(int64_t a, int64_t b) {
  return a - floorDiv(a, b) * b;
}

bool isLeapYear(int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = floorDiv(y, 400);
  int64_t yearOfEra = y - era * 400;
  int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilTime civilFromSeconds(int64_t s) {
  int64_t days = floorDiv(s, kSecondsPerDay);
  int64_t secs = s - days * kSecondsPerDay;
  days += 719468;
  int64_t era = floorDiv(days, 146097);
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2),
          month,
          static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1),
          static_cast<int>(secs / 3600),
          static_cast<int>(secs / 60 % 60),
          static_cast<int>(secs % 60)};
}

int monthDays(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && isLeapYear(year));
}

// When, in UTC, `change` happens in `year` on clocks at `offset`.
int64_t changeAt(const ZoneRule::Change& change, int64_t year, int32_t offset) {
  int64_t day = daysFromCivil(year, 1, 1);
  switch (change.kind) {
    case ZoneRule::Change::kJulian:  // Jn: February 29 is never counted
      day += change.day - 1 + (change.day >= 60 && isLeapYear(year));
      break;
    case ZoneRule::Change::kDayOfYear:
      day += change.day;
      break;
    case ZoneRule::Change::kMonthWeekDay: {
      int64_t first = daysFromCivil(year, change.month, 1);
      int firstWeekday = static_cast<int>(floorMod(first + 4, 7));  // 1970-01-01 was a Thursday
      int mday = (change.day - firstWeekday + 7) % 7;               // zero-based
      for (int week = 1; week < change.week && mday + 7 < monthDays(year, change.month); ++week)
        mday += 7;
      day = first + mday;
      break;
    }
  }
  return day * kSecondsPerDay - offset + change.seconds;
}

// A cursor over a rule text; each step consumes what it parsed.
class RuleText {
 public:
  explicit RuleText(std::string_view text) : s_(text) {}
  bool atEnd() const { return s_.empty(); }
  bool next(char c) {
    if (s_.empty() || s_.front() != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  bool digitNext() const { return !s_.empty() && s_.front() >= '0' && s_.front() <= '9'; }

  // A zone abbreviation: three or more letters, or <...> with digits and signs too.
  bool name() {
    bool quoted = next('<');
    size_t n = 0;
    while (n < s_.size() &&
           (isAlpha(s_[n]) || (quoted && (isDigit(s_[n]) || s_[n] == '+' || s_[n] == '-'))))
      ++n;
    s_.remove_prefix(n);
    return n >= 3 && (!quoted || next('>'));
  }

  std::optional<unsigned long> number() {
    if (!digitNext()) return std::nullopt;
    unsigned long n = 0;
    for (; digitNext(); s_.remove_prefix(1))
      n = std::min(n * 10 + static_cast<unsigned long>(s_.front() - '0'), 999999UL);
    return n;
  }

  // hh[:mm[:ss]] in seconds, each part capped as `hourCap`:59:59.
  std::optional<int32_t> clock(unsigned long hourCap) {
    auto hours = number();
    if (!hours) return std::nullopt;
    unsigned long minutes = 0, seconds = 0;
    if (next(':')) minutes = number().value_or(0);
    if (next(':')) seconds = number().value_or(0);
    return static_cast<int32_t>(std::min(*hours, hourCap) * 3600 + std::min(minutes, 59UL) * 60 +
                                std::min(seconds, 59UL));
  }

  // A UTC offset as written in rules (positive west), in seconds east.
  std::optional<int32_t> offset() {
    bool east = next('-');
    if (!east) next('+');
    auto value = clock(24);
    if (!value) return std::nullopt;
    return east ? *value : -*value;
  }

  std::optional<ZoneRule::Change> change() {
    ZoneRule::Change c;
    if (next('J')) {
      auto d = number();
      if (!d || *d < 1 || *d > 365) return std::nullopt;
      c.kind = ZoneRule::Change::kJulian, c.day = static_cast<int>(*d);
    } else if (digitNext()) {
      auto d = number();
      if (*d > 365) return std::nullopt;
      c.kind = ZoneRule::Change::kDayOfYear, c.day = static_cast<int>(*d);
    } else if (next('M')) {
      unsigned long m = number().value_or(0);
      unsigned long w = next('.') ? number().value_or(0) : 0;
      unsigned long d = next('.') ? number().value_or(7) : 7;
      if (m < 1 || m > 12 || w < 1 || w > 5 || d > 6) return std::nullopt;
      c.month = static_cast<int>(m), c.week = static_cast<int>(w), c.day = static_cast<int>(d);
    } else {
      return std::nullopt;
    }
    if (next('/')) {
      bool negative = next('-');
      if (!negative) next('+');
      auto t = clock(167);
      if (!t) return std::nullopt;
      c.seconds = negative ? -*t : *t;
    }
    return c;
  }

 private:
  static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view s_;
};

uint64_t bigEndian(std::string_view data, size_t pos, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(data[pos + i]);
  return v;
}

int64_t signedBigEndian(std::string_view data, size_t pos, size_t width) {
  uint64_t v = bigEndian(data, pos, width);
  if (width == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int64_t>(v);
}

struct Header {
  char version;
  uint64_t isUtCount, isStdCount, leapCount, timeCount, typeCount, charCount;

  // The bytes of the data block that follows, with times `timeBytes` wide.
  uint64_t blockBytes(uint64_t timeBytes) const {
    return timeCount * (timeBytes + 1) + typeCount * 6 + charCount + leapCount * (timeBytes + 4) +
           isStdCount + isUtCount;
  }
};

std::optional<Header> readHeader(std::string_view data, size_t pos) {
  if (data.size() - pos < kHeaderBytes || data.substr(pos, 4) != "TZif") return std::nullopt;
  auto count = [&](int i) { return bigEndian(data, pos + 20 + 4 * i, 4); };
  Header h{data[pos + 4], count(0), count(1), count(2), count(3), count(4), count(5)};
  bool sane = h.typeCount >= 1 && h.typeCount <= 256 &&
              (h.isUtCount == 0 || h.isUtCount == h.typeCount) &&
              (h.isStdCount == 0 || h.isStdCount == h.typeCount);
  return sane ? std::optional(h) : std::nullopt;
}

}  // namespace

std::optional<ZoneRule> ZoneRule::parse(std::string_view text) {
  RuleText r(text);
  ZoneRule rule;
  auto standard = r.name() ? r.offset() : std::nullopt;
  if (!standard) return std::nullopt;
  rule.standardOffset = *standard;
  if (r.atEnd()) return rule;
  if (!r.name()) return std::nullopt;
  rule.daylightOffset = r.offset().value_or(*standard + 3600);
  if (r.atEnd() || (r.next(',') && r.atEnd())) {
    // No dates given: the United States rule, as the C library assumes.
    rule.start = {Change::kMonthWeekDay, 0, 2, 3};
    rule.end = {Change::kMonthWeekDay, 0, 1, 11};
    return rule;
  }
  auto start = r.change();
  auto end = start && r.next(',') ? r.change() : std::nullopt;
  if (!end || !r.atEnd()) return std::nullopt;
  rule.start = *start, rule.end = *end;
  return rule;
}

int32_t ZoneRule::offsetAt(int64_t t) const {
  if (!daylightOffset) return standardOffset;
  int64_t year = civilFromSeconds(t).year;
  int64_t begins = changeAt(start, year, standardOffset);
  int64_t ends = changeAt(end, year, *daylightOffset);
  // South of the equator daylight time spans the new year.
  bool daylight = begins > ends ? t < ends || t >= begins : t >= begins && t < ends;
  return daylight ? *daylightOffset : standardOffset;
}

std::optional<Zone> Zone::parse(std::string_view data) {
  auto h = readHeader(data, 0);
  if (!h) return std::nullopt;
  size_t pos = kHeaderBytes;
  uint64_t timeBytes = 4;
  if (h->version >= '2') {
    // The 64-bit data follows the 32-bit block, under a header of its own.
    if (h->blockBytes(4) > data.size() - pos) return std::nullopt;
    pos += h->blockBytes(4);
    h = readHeader(data, pos);
    if (!h) return std::nullopt;
    pos += kHeaderBytes;
    timeBytes = 8;
  }
  if (h->blockBytes(timeBytes) > data.size() - pos) return std::nullopt;

  Zone zone;
  zone.transitions_.reserve(h->timeCount);
  zone.transitionTypes_.reserve(h->timeCount);
  size_t types = pos + h->timeCount * (timeBytes + 1);
  for (uint64_t i = 0; i < h->timeCount; ++i) {
    zone.transitions_.push_back(signedBigEndian(data, pos + i * timeBytes, timeBytes));
    uint8_t type = static_cast<uint8_t>(data[pos + h->timeCount * timeBytes + i]);
    if (type >= h->typeCount) return std::nullopt;
    zone.transitionTypes_.push_back(type);
  }
  std::optional<int32_t> firstStandard;
  for (uint64_t i = 0; i < h->typeCount; ++i) {
    int32_t offset = static_cast<int32_t>(signedBigEndian(data, types + 6 * i, 4));
    zone.typeOffsets_.push_back(offset);
    if (!firstStandard && data[types + 6 * i + 4] == 0) firstStandard = offset;
  }
  // Before the first transition: the first standard-time type, as the C library does.
  zone.initialOffset_ = firstStandard.value_or(zone.typeOffsets_[0]);
  // Zones that count leap seconds (the right/ tree) give their transitions
  // on a clock that counts them too. The system clock counts none, and the
  // stamps show civil time as the report's own time does: each transition
  // is moved back by the leap seconds before it, and none is shown.
  size_t leaps = types + h->typeCount * 6 + h->charCount;
  auto next = zone.transitions_.begin();
  int32_t correction = 0;
  // Moves the transitions before `at`, or all that are left.
  auto moveBefore = [&](std::optional<int64_t> at) {
    for (; next != zone.transitions_.end() && (!at || *next < *at); ++next) {
      if (__builtin_sub_overflow(*next, correction, &*next)) return false;
    }
    return true;
  };
  for (uint64_t i = 0; i < h->leapCount; ++i) {
    size_t record = leaps + i * (timeBytes + 4);
    int64_t at = signedBigEndian(data, record, timeBytes);
    // Leap seconds come in time order; the moves rely on it.
    if (i > 0 && at <= signedBigEndian(data, record - timeBytes - 4, timeBytes))
      return std::nullopt;
    if (!moveBefore(at)) return std::nullopt;
    correction = static_cast<int32_t>(signedBigEndian(data, record + timeBytes, 4));
  }
  if (!moveBefore(std::nullopt)) return std::nullopt;
  if (timeBytes == 8) {
    // The footer: a rule for the times after the last transition, between newlines.
    std::string_view footer = data.substr(pos + h->blockBytes(8));
    size_t end = footer.find('\n', 1);
    if (footer.starts_with('\n') && end != std::string_view::npos && end > 1) {
      zone.rule_ = ZoneRule::parse(footer.substr(1, end - 1));
    }
  }
  return zone;
}

int32_t Zone::offsetAt(int64_t t) const {
  // With no transitions at all, the footer rule covers every time.
  if (transitions_.empty()) return rule_ ? rule_->offsetAt(t) : initialOffset_;
  if (t < transitions_.front()) return initialOffset_;
  if (t >= transitions_.back() && rule_) return rule_->offsetAt(t);
  auto next = std::upper_bound(transitions_.begin(), transitions_.end(), t);
  return typeOffsets_[transitionTypes_[static_cast<size_t>(next - transitions_.begin() - 1)]];
}

CivilTime Zone::civil(int64_t t) const {
  return civilFromSeconds(t + offsetAt(t));
}

Zone zoneFor(const char* tz, const ZonePaths& paths) {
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
  // No stat first: the read neither blocks nor runs past its bound on a
  // FIFO or a device, and what does not parse as a zone file is UTC.
  FileContent content = readWholeFile(file, kMaxZoneBytes);
  if (content.err) return {};
  return Zone::parse(content.data).value_or(Zone());
}

}  // namespace preflight
