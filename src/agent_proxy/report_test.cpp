#include "agent_proxy/report.h"

#include <gtest/gtest.h>

#include <ctime>

#include "agent_proxy/sign.h"
#include "support/test_agent.h"

namespace preflight {
namespace {

// Both fields are views; they point at string literals, which live as long as the program does.
const DeviceIdentity device{"SN-0001", "k3y-S3CRET"};

TEST(ReportEnvelope, EncodedInOrder) {
  TunnelAgentRequest envelope = reportEnvelope("检查失败，不用启动 true false", 1797316945, device);
  EXPECT_EQ(envelope.Sign, getSign("1797316945", "k3y-S3CRET"));
  EXPECT_EQ(envelope.Route.MsgId.size(), 32u);
  // The id is seeded from the clock and differs per run, so both computed fields are overwritten
  // to make the whole text comparable.
  envelope.Sign = "SIGN";
  envelope.Route.MsgId = "MSGID";
  EXPECT_EQ(envelope.encode(),
            R"({"data":"1797316945","sign":"SIGN","wait_response":10,"auth_type":0,)"
            R"("route":{"from":"SN-0001","to":"agent_proxy_conf_server","from_module":"httpproxy",)"
            R"("to_module":"/plugin_http_proxy/domain/ip_list","msg_id":"MSGID",)"
            R"("timestamp":1797316945,"rtype":0,"body":)"
            R"("eyJpc3AiOjAsImRlc2MiOiLmo4Dmn6XlpLHotKXvvIzkuI3nlKjlkK/liqggdHJ1ZSBmYWxzZSJ9"}})");
}

// A default identity has an empty key, for which getSign returns an empty string; the other fields
// are still filled in.
TEST(ReportEnvelope, EmptyIdentityStillReports) {
  TunnelAgentRequest envelope = reportEnvelope("x", 5, {});
  EXPECT_EQ(envelope.Sign, "");
  EXPECT_EQ(envelope.Route.From, "");
  EXPECT_EQ(envelope.Data, "5");
  EXPECT_EQ(envelope.Route.Timestamp, 5);
}

// Times past 2038 (beyond a 32-bit time_t) and 2106 (beyond 32 unsigned bits).
TEST(ReportEnvelope, TimesPast2038) {
  // Cut to 32 bits, 2147483648 would turn negative and 4354819200 would become 59851904.
  for (int64_t now : {2147483648ll, 4354819200ll}) {
    TunnelAgentRequest envelope = reportEnvelope("x", now, device);
    std::string text = std::to_string(now);
    EXPECT_EQ(envelope.Data, text);
    EXPECT_EQ(envelope.Route.Timestamp, now);
    EXPECT_NE(envelope.encode().find("\"timestamp\":" + text + ","), std::string::npos);
  }
  // The digest sign_test.cpp lists for this time with its separator spelt out, so this also pins
  // the default separator.
  EXPECT_EQ(reportEnvelope("x", 4354819200, device).Sign, "bcd30b936225c38d8cb39e8d1006ada9");
}

// The report's seconds come from the clock the log stamps read. Called just
// after a second begins, time() (the kernel's coarse clock, updated at each
// tick) would still give the second before.
TEST(Send, SecondsFromTheStampsClock) {
  testkit::TestAgent agent({testkit::answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
  for (int i = 0; i < 3; ++i) {
    timespec before{};
    do clock_gettime(CLOCK_REALTIME, &before);
    while (before.tv_nsec > 200000);
    Send("x", device, parseHttpUrl(agent.url()).target);
    std::string request = agent.requests().back();
    std::string data = request.substr(request.find(R"({"data":")") + 9, 10);
    EXPECT_GE(std::stoll(data), before.tv_sec);
  }
}

TEST(RequestEncode, EscapesTheFailureText) {
  EXPECT_EQ((Request{0, "a<b&c\td"}.encode()), R"({"isp":0,"desc":"a\u003cb\u0026c\td"})");
}

TEST(Send, PostsTheEnvelope) {
  testkit::TestAgent agent({testkit::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  Answer a = Send("检查失败，不用启动 true false", device, parseHttpUrl(agent.url()).target);
  EXPECT_EQ(a.body, "ok");
  EXPECT_FALSE(a.err);
  ASSERT_EQ(agent.requests().size(), 1u);
  std::string request = agent.requests()[0];
  std::string body = request.substr(request.find("\r\n\r\n") + 4);
  EXPECT_TRUE(body.starts_with(R"({"data":")")) << body;
  EXPECT_NE(body.find(R"("from":"SN-0001")"), std::string::npos);
  EXPECT_EQ(body.find("k3y-S3CRET"), std::string::npos) << "the key itself never travels";
}

}  // namespace
}  // namespace preflight

namespace preflight {
namespace {

// The agent's target is split from its URL when the program is built: it
// must be what the URL parses to.
TEST(TunnelAgent, AsItsUrlParses) {
  HttpTarget made = tunnelAgent();
  TargetResult parsed = parseHttpUrl(made.url);
  ASSERT_FALSE(parsed.err) << parsed.err.text();
  const HttpTarget& want = parsed.target;
  EXPECT_EQ(made.url, want.url);
  EXPECT_EQ(made.host, want.host);
  EXPECT_EQ(made.port, want.port);
  EXPECT_EQ(made.hostHeader, want.hostHeader);
  EXPECT_EQ(made.target, want.target);
  ASSERT_EQ(made.addresses.count, want.addresses.count);
  for (size_t i = 0; i < made.addresses.count; ++i) {
    EXPECT_EQ(made.addresses.at[i].family, want.addresses.at[i].family);
    EXPECT_EQ(addressText(made.addresses.at[i]), addressText(want.addresses.at[i]));
  }
}

}  // namespace
}  // namespace preflight
