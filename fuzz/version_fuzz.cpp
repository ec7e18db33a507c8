// The version comparison against a plain byte loop. The first byte of the
// input says where the version ends and the minimum begins.
#include "pslh/version.h"

namespace {

bool referenceAtOrBelow(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() <= b.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t split = data[0] % (rest.size() + 1);
  std::string_view version = rest.substr(0, split), min = rest.substr(split);
  if (preflight::versionAtOrBelow(version, min) != referenceAtOrBelow(version, min))
    __builtin_trap();
  if (preflight::versionAtOrBelow(version, preflight::pslhMinVersion) !=
      referenceAtOrBelow(version, preflight::pslhMinVersion)) {
    __builtin_trap();
  }
  return 0;
}
