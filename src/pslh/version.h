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
// What it logs. The boot gate passes only on these lines and the end line
// saying false: its copy of them is written from here when it is built.
inline constexpr std::string_view kVersionUnreadLine = "[pslh] read [%v] file err: %v";
inline constexpr std::string_view kVersionEmptyLine = "[pslh] the file [%v] content is empty";
inline constexpr std::string_view kVersionEndLine =
    "[pslh] IsPslh() end, min version: %v, cur version: %v, isPslh: %v";

// Byte-wise comparison, not by version components: the deployed releases are
// ordered this way, so "1.1.3" counts as newer than "1.1.22".
bool versionAtOrBelow(std::string_view version, std::string_view min);

// True when the first version file with content names a release at or below
// pslhMinVersion. Files that cannot be read or are blank are logged and skipped.
bool IsPslh(std::span<const char* const> files = pslhVersionFiles);

}  // namespace preflight
