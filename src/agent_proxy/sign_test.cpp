/*
 * Pins the hashes to digests known in advance, then checks the properties callers rely on: what
 * the signature depends on, and the range and variety of the message numbers. The draws use fixed
 * seeds and so repeat exactly from run to run; only the last checks on getMessageId read the
 * clock.
 */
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
  // Shaped like the input of a message id: a ten-digit timestamp, then an eight-digit number.
  EXPECT_EQ(md5Sum("179731694512345678"), "fe0bfefe7c4c6ec6399bc543ed3de633");
}

TEST(GetSign, Md5OfTheRawSha512) {
  // Worked out with Python's hashlib:
  // hashlib.md5(hashlib.sha512(b"<timestamp><separator><key>").digest()).hexdigest()
  struct Case {
    std::string_view timestamp, separator, want;
  } cases[] = {
      {"1797316945", "pfsn", "0aa647bca488d043c2eb067a8ac7d07a"},
      {"1797316945", "abcd", "157006245b768c771f14d9c079c14480"},
      {"2147483648", "pfsn", "e95f935bf507da52704d211e6fc106fb"},  // past 2038-01-19
      {"4354819200", "pfsn", "bcd30b936225c38d8cb39e8d1006ada9"},  // past 2106-02-07
  };
  for (const Case& c : cases) {
    // The separator is passed explicitly, so these digests hold whatever the build sets as the
    // default.
    EXPECT_EQ(getSign(c.timestamp, "k3y-S3CRET", c.separator), c.want)
        << c.timestamp << c.separator;
  }
}

TEST(GetSign, DependsOnTimestampAndKeyOnly) {
  EXPECT_EQ(getSign("1797316945", ""), "");
  EXPECT_EQ(getSign("1797316945", "k"), getSign("1797316945", "k"));
  EXPECT_NE(getSign("1797316945", "k"), getSign("1797316946", "k"));
  EXPECT_NE(getSign("1797316945", "k"), getSign("1797316945", "K"));
  EXPECT_EQ(getSign("1797316945", "k"), getSign("1797316945", "k", signSeparator));
  EXPECT_TRUE(isLowerHex32(getSign("1", "k")));
}

TEST(MessageId, EightDigitDraw) {
  // Starting from the opposite extremes, the first draw replaces both.
  uint64_t low = UINT64_MAX, high = 0;
  for (uint64_t seed = 0; seed < 100000; ++seed) {
    low = std::min(low, messageNumber(seed));
    high = std::max(high, messageNumber(seed));
  }
  EXPECT_GE(low, 10000000u);
  // 100000 draws over about 90 million values lie some 900 apart on average, so the extremes
  // should fall well within 10000 of each end.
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
  // The set drops duplicates, so a full count means no two seeds gave the same id.
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_TRUE(isLowerHex32(getMessageId("1797316945")));
  // The timestamp is the same in both calls; the difference has to come from the clock reading
  // that seeds each one.
  EXPECT_NE(getMessageId("1797316945"), getMessageId("1797316945"));
}

}  // namespace
}  // namespace preflight
