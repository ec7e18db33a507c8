// Trimming against a plain reference: decode front to back and cut the white
// space at both ends, White_Space being what Unicode's own PropList.txt says
// (Debian's unicode-data), not a copy of the table under test.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "utf8_reference.h"

namespace {

struct Range {
  char32_t first, last;
};

// The White_Space lines of PropList.txt: "0009..000D    ; White_Space # ...".
std::vector<Range> readWhiteSpace(const char* path) {
  std::ifstream in(path);
  std::vector<Range> ranges;
  for (std::string line; std::getline(in, line);) {
    size_t semi = line.find(';');
    if (semi == std::string::npos ||
        line.find("White_Space", semi) != line.find_first_not_of(' ', semi + 1))
      continue;
    char* end = nullptr;
    auto first = static_cast<char32_t>(strtoul(line.c_str(), &end, 16));
    auto last = end[0] == '.' && end[1] == '.'
                    ? static_cast<char32_t>(strtoul(end + 2, nullptr, 16))
                    : first;
    ranges.push_back({first, last});
  }
  if (ranges.empty()) {
    fprintf(stderr, "no White_Space lines in %s (package unicode-data)\n", path);
    abort();
  }
  return ranges;
}

bool isWhiteSpace(char32_t c) {
  static const std::vector<Range> ranges = readWhiteSpace("/usr/share/unicode/PropList.txt");
  for (const Range& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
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

std::string utf8(char32_t c) {
  if (c < 0x80) return {static_cast<char>(c)};
  if (c < 0x800) return {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
  if (c < 0x10000) {
    return {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  }
  return {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
          static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
}

}  // namespace

// Before any fuzzing, every code point once at each end of a text: a wrong
// entry in the table under test shows at once, where random bytes would
// seldom hit the exact sequence.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s = utf8(c) + "x" + utf8(c);
    if (preflight::trimSpace(s) != referenceTrim(s)) {
      fprintf(stderr, "trimSpace and White_Space disagree on U+%04X\n", static_cast<unsigned>(c));
      abort();
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view got = preflight::trimSpace(in);
  if (got != referenceTrim(in)) __builtin_trap();
  if (!got.empty() && got.data() < in.data()) __builtin_trap();
  return 0;
}
