// The two values every report carries next to its timestamp: a signature
// that ties the timestamp to the device's read key, and a message identifier
// that differs from report to report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace preflight {

// Joined between timestamp and key; the receiving side uses the same letters.
inline constexpr std::string_view signSeparator = PREFLIGHT_SIGN_SEPARATOR;

// Lowercase hex of the MD5 digest of `text`.
std::string md5Sum(std::string_view text);

// md5(sha512(timestamp + separator + rkey)) in lowercase hex, the MD5 taken
// over the 64 raw SHA-512 bytes; empty when the device has no read key.
std::string getSign(std::string_view timestamp, std::string_view rkey,
                    std::string_view separator = signSeparator);

// A number drawn uniformly from [10000000, 99999999) by a generator seeded
// with `seed`: always eight digits.
uint64_t messageNumber(uint64_t seed);

// md5Sum of the timestamp followed by messageNumber(seed).
std::string messageIdFor(std::string_view timestamp, uint64_t seed);

// messageIdFor, seeded afresh from the nanosecond clock.
std::string getMessageId(std::string_view timestamp);

}  // namespace preflight
