// The numbers of the package format OpenWrt's apk reads: value types, block
// types and the fields of each schema. The writer, the checker and the test
// tool that spoils packages each read them from here, and only them: each
// does its own encoding or decoding.
#pragma once

#include <cstdint>

namespace adb {

inline constexpr char kMagic[] = "ADB.";
inline constexpr char kDeflated[] = "ADBd";
inline constexpr char kPackageSchema[] = "pckg";
inline constexpr char kIndexSchema[] = "indx";

// A value is a u32: its type in the high 4 bits, the low 28 an immediate or
// an offset into the ADB payload.
inline constexpr uint32_t kTypeShift = 28;
inline constexpr uint32_t kValueMask = (1u << kTypeShift) - 1;
enum Type : uint32_t {
  kSpecial = 0x0,  // null 0, true 1, false 2
  kInt = 0x1,      // the value itself
  kInt32 = 0x2,
  kInt64 = 0x3,
  kBlob8 = 0x8,
  kBlob16 = 0x9,
  kBlob32 = 0xa,
  kArray = 0xd,
  kObject = 0xe,
};

// A block's tag: its type in the top 2 bits, its size with the tag in the rest.
inline constexpr uint32_t kBlockShift = 30;
enum Block : uint32_t { kAdbBlock = 0, kSigBlock = 1, kDataBlock = 2 };
inline constexpr uint32_t kBlockAlign = 8;
inline constexpr uint32_t kAdbHeaderSize = 8;

namespace package {
enum : uint32_t { kInfo = 1, kPaths = 2, kScripts = 3, kTriggers = 4, kReplacesPriority = 5 };
}
namespace info {
enum : uint32_t {
  kName = 1,
  kVersion = 2,
  kHashes = 3,
  kDescription = 4,
  kArch = 5,
  kLicense = 6,
  kOrigin = 7,
  kMaintainer = 8,
  kUrl = 9,
  kRepoCommit = 10,
  kBuildTime = 11,
  kInstalledSize = 12,
  kFileSize = 13,
  kLast = 21,
};
// info.hashes inside a package: this much of the SHA-256 of the payload.
inline constexpr uint32_t kPackageHashSize = 20;
}  // namespace info
namespace path {
enum : uint32_t { kName = 1, kAcl = 2, kFiles = 3 };
}
namespace file {
enum : uint32_t { kName = 1, kAcl = 2, kSize = 3, kMtime = 4, kHashes = 5, kTarget = 6 };
}
namespace acl {
enum : uint32_t { kMode = 1, kUser = 2, kGroup = 3, kXattrs = 4 };
}
namespace index {
enum : uint32_t { kDescription = 1, kPackages = 2, kPkgnameSpec = 3 };
}

// A signature block: u8 version 0, u8 hash (SHA-512), the key's id, then
// the signature.
inline constexpr uint8_t kSigVersion = 0;
inline constexpr uint8_t kSigSha512 = 4;
inline constexpr uint32_t kKeyIdSize = 16;
inline constexpr uint32_t kSigHeaderSize = 2 + kKeyIdSize;

}  // namespace adb
