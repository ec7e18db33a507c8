// The local-host plug-in check: releases at or below a minimum version make
// the guarded component unnecessary.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace preflight {

inline constexpr std::array<const char*, 2> pslhVersionFiles = {
    "/vantu/system/tobra.plugin-setlocalhost.ipk/version",
    "/app/system/tobra.plugin-setlocalhost.ipk/version",
};
inline constexpr std::string_view pslhMinVersion = "1.1.22";

// Byte-wise comparison, not by version components: the deployed releases are
// ordered this way, so "1.1.3" counts as newer than "1.1.22".
bool versionAtOrBelow(std::string_view version, std::string_view min);

// True when the first version file with content names a release at or below
// pslhMinVersion. Files that cannot be read or are blank are logged and skipped.
bool IsPslh(std::span<const char* const> files = pslhVersionFiles);

}  // namespace preflight
