#include "agent_proxy/sign.h"

#include <gtest/gtest.h>

#include <set>

namespace preflight {
namespace {

bool isLowerHex32(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Md5Sum, KnownDigests) {
  EXPECT_EQ(md5Sum(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Sum("179731694512345678"), "fe0bfefe7c4c6ec6399bc543ed3de633");
}

TEST(SignWith, Md5OfTheRawSha512) {
  if (signSeparator != "pfsn") GTEST_SKIP() << "vector worked out for the default separator";
  // md5(sha512("1797316945" "pfsn" "k3y-S3CRET")), digests taken by hand.
  EXPECT_EQ(signWith("1797316945", "k3y-S3CRET"), "0aa647bca488d043c2eb067a8ac7d07a");
}

TEST(SignWith, DependsOnTimestampAndKeyOnly) {
  EXPECT_EQ(signWith("1797316945", ""), "");
  EXPECT_EQ(signWith("1797316945", "k"), signWith("1797316945", "k"));
  EXPECT_NE(signWith("1797316945", "k"), signWith("1797316946", "k"));
  EXPECT_NE(signWith("1797316945", "k"), signWith("1797316945", "K"));
  EXPECT_TRUE(isLowerHex32(signWith("1", "k")));
}

TEST(MessageId, EightDigitDraw) {
  uint64_t low = UINT64_MAX, high = 0;
  for (uint64_t seed = 0; seed < 100000; ++seed) {
    low = std::min(low, messageNumber(seed));
    high = std::max(high, messageNumber(seed));
  }
  EXPECT_GE(low, 10000000u);
  EXPECT_LT(low, 10010000u);
  EXPECT_LT(high, 99999999u);
  EXPECT_GT(high, 99990000u);
  EXPECT_EQ(messageIdFor("1797316945", 7), md5Sum("1797316945" + std::to_string(messageNumber(7))));
}

TEST(MessageId, HexAndDifferentPerDraw) {
  std::set<std::string> ids;
  for (uint64_t seed = 0; seed < 1000; ++seed) {
    std::string id = messageIdFor("1797316945", seed);
    ASSERT_TRUE(isLowerHex32(id)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_TRUE(isLowerHex32(getMessageId("1797316945")));
  EXPECT_NE(getMessageId("1797316945"), getMessageId("1797316945"));
}

}  // namespace
}  // namespace preflight
