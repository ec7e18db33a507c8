// Trimming against a plain reference: decode front to back with the
// standard's table and cut the white space at both ends.
#include <vector>

#include "base/text.h"
#include "utf8_reference.h"

namespace {

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view referenceTrim(std::string_view s) {
  struct Unit {
    size_t at, len;
    bool space;
  };
  std::vector<Unit> units;
  for (size_t at = 0; at < s.size();) {
    size_t n = preflight::fuzz::wellFormed(s.substr(at));
    bool space = n && isWhiteSpace(preflight::fuzz::codePoint(s.substr(at), n));
    units.push_back({at, n ? n : 1, space});
    at += n ? n : 1;
  }
  size_t first = 0, last = units.size();
  while (first < last && units[first].space) ++first;
  while (last > first && units[last - 1].space) --last;
  if (first == last) return {};
  return s.substr(units[first].at, units[last - 1].at + units[last - 1].len - units[first].at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view got = preflight::trimSpace(in);
  if (got != referenceTrim(in)) __builtin_trap();
  if (!got.empty() && got.data() < in.data()) __builtin_trap();
  return 0;
}
