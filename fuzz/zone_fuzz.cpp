// The zone-file reader and the rule parser on arbitrary bytes: either a
// refusal, or a zone whose clock shows a well-formed date at any moment a
// boot can meet.
#include "base/zone.h"

namespace {

void check(const preflight::CivilTime& c) {
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour < 0 || c.hour > 23 ||
      c.minute < 0 || c.minute > 59 || c.second < 0) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // 1900, 1970, a boot in 2026, 2100 and a second either side of 2038's 32-bit wrap.
  const int64_t moments[] = {-2208988800, 0, 1797316945, 4102444800, 2147483647, 2147483648};
  if (auto zone = preflight::Zone::parse(input)) {
    for (int64_t t : moments) check(zone->civil(t));
  }
  if (auto rule = preflight::ZoneRule::parse(input)) {
    for (int64_t t : moments) {
      int32_t offset = rule->offsetAt(t);
      if (offset < -26 * 3600 || offset > 26 * 3600) __builtin_trap();
    }
  }
  return 0;
}
