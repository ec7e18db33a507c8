// The device identity: the serial number that names the sender of a report
// and the read key that signs it, each from the first readable of a few
// candidate files.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace preflight {

// Set once by initBase, before anything reads them; empty when no candidate
// could be read.
extern std::string deviceSn;
extern std::string deviceRkey;

// "/etc/vantu/NAME", "/tmp/NAME", then NAME in the temporary directory:
// `tmpdir` when set and not empty, otherwise "/tmp"; left out when it is
// one of the first two.
std::vector<std::string> identityCandidates(std::string_view name, const char* tmpdir);

// The trimmed content of the first readable path; later paths are not read.
// Empty when none can be read.
std::string readFile(std::span<const std::string> paths);

// Loads both values and logs the serial number and the key's length, never
// the key.
void initBase();

// Wipes every copy of the read key the run made: deviceRkey (emptied), and
// the stack below the caller, where reading its file and signing left
// theirs. Called once the report is signed, before the answer is read.
void forgetReadKey();

}  // namespace preflight
