// apk-spoil CASE IN OUT: the package IN spoiled in one way the checker must
// refuse, written to OUT; for scripts/lib/test-check-apk only.
//   data-bytes      the first file's last byte changed, its hash kept
//   data-order      the first two DATA blocks swapped
//   installed-size  one byte more than the files hold, the package's hash
//                   made again so that only the size is wrong
#include <fstream>
#include <iostream>
#include <sstream>

#include "apk_write.h"

namespace {

// The value in field FIELD of the object that value V points at.
uint32_t field(const std::string& p, uint32_t v, uint32_t f) {
  return apkw::u32at(p, (v & adb::kValueMask) + 4 * f);
}

bool moreInstalled(std::string& p) {
  uint32_t info = field(p, apkw::u32at(p, 4), adb::package::kInfo);
  size_t at = (info & adb::kValueMask) + 4 * adb::info::kInstalledSize;
  uint32_t size = apkw::u32at(p, at);
  if (size >> adb::kTypeShift != adb::kInt) return false;
  apkw::setU32(p, at, size + 1);
  size_t hash = (field(p, info, adb::info::kHashes) & adb::kValueMask) + 1;
  p.replace(hash, adb::info::kPackageHashSize, std::string(adb::info::kPackageHashSize, '\0'));
  p.replace(hash, adb::info::kPackageHashSize,
            apkw::sha256(p).substr(0, adb::info::kPackageHashSize));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: apk-spoil data-bytes|data-order|installed-size IN OUT\n";
    return 2;
  }
  std::string how = argv[1];
  std::ostringstream raw;
  raw << std::ifstream(argv[2], std::ios::binary).rdbuf();
  auto stream = apkw::inflated(raw.str());
  if (!stream) return std::cerr << "apk-spoil: " << argv[2] << ": not a package\n", 1;
  auto list = apkw::blocks(*stream);
  bool done = list.size() >= 3;
  if (done && how == "data-bytes") {
    list[1].second.back() ^= 1;
  } else if (done && how == "data-order") {
    std::swap(list[1], list[2]);
  } else if (done && how == "installed-size") {
    done = moreInstalled(list[0].second);
  } else {
    done = false;
  }
  if (!done) return std::cerr << "apk-spoil: cannot " << how << " " << argv[2] << "\n", 1;
  std::string out = stream->substr(0, 8);
  for (const auto& [type, payload] : list) apkw::appendBlock(out, type, payload);
  auto packed = apkw::deflated(out);
  std::ofstream(argv[3], std::ios::binary) << *packed;
  return 0;
}
