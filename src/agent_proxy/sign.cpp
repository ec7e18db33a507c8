#include "agent_proxy/sign.h"

#include <md5.h>
#include <sha512.h>

#include <ctime>

#include "base/hex.h"
#include "base/wipe.h"

namespace preflight {

namespace {

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// SplitMix64: small, fast and well mixed; only uniqueness is asked of it.
uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Uniform over [0, bound): rejects the top sliver that would bias a modulo.
uint64_t uniform(uint64_t& state, uint64_t bound) {
  // The largest multiple of `bound` that fits, so each remainder has equally many sources. With 8
  // bits and bound 100 it would be 200: 200 to 255 are redrawn. `bound` must not be 0.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  uint64_t x;
  do x = splitmix64(state);
  while (x >= limit);
  return x % bound;
}

void md5(const unsigned char* data, size_t size, unsigned char (&digest)[MD5_DIGEST_LENGTH]) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, data, size);
  MD5Final(digest, &ctx);
}

}  // namespace

std::string md5Sum(std::string_view text) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  md5(bytesOf(text), text.size(), digest);
  return hexOf(digest, sizeof digest);
}

std::string getSign(std::string_view timestamp, std::string_view rkey, std::string_view separator) {
  if (rkey.empty()) return {};
  std::string joined;
  joined.reserve(timestamp.size() + separator.size() + rkey.size());
  joined.append(timestamp).append(separator).append(rkey);
  unsigned char sha[SHA512_DIGEST_LENGTH], digest[MD5_DIGEST_LENGTH];
  SHA512_CTX ctx;
  SHA512Init(&ctx);
  SHA512Update(&ctx, bytesOf(joined), joined.size());
  SHA512Final(sha, &ctx);
  md5(sha, sizeof sha, digest);
  // No copy of the key outlives the call, not even in the hash state.
  wipe(joined);
  wipe(sha, sizeof sha);
  wipe(&ctx, sizeof ctx);
  return hexOf(digest, sizeof digest);
}

uint64_t messageNumber(uint64_t seed) {
  // The largest offset is 89999998, giving 99999998. `seed` is a copy, so the caller's value does
  // not advance.
  return 10000000 + uniform(seed, 89999999);
}

std::string messageIdFor(std::string_view timestamp, uint64_t seed) {
  return md5Sum(std::string(timestamp) + std::to_string(messageNumber(seed)));
}

std::string getMessageId(std::string_view timestamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Widened before multiplying; the sum fits 64 bits for over five centuries after 1970.
  return messageIdFor(timestamp, static_cast<uint64_t>(now.tv_sec) * 1000000000ull +
                                     static_cast<uint64_t>(now.tv_nsec));
}

}  // namespace preflight
