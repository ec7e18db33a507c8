#include "agent_proxy/report.h"

#include <gtest/gtest.h>

#include "agent_proxy/sign.h"
#include "agent_proxy/test_agent.h"
#include "main/identity.h"

namespace preflight {
namespace {

class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    deviceSn = "SN-0001";
    deviceRkey = "k3y-S3CRET";
  }
  void TearDown() override { deviceSn.clear(), deviceRkey.clear(); }
};

TEST_F(Identity, EnvelopeEncodedInOrder) {
  TunnelAgentRequest envelope = reportEnvelope("检查失败，不用启动 true false", 1797316945);
  EXPECT_EQ(envelope.Sign, signWith("1797316945", "k3y-S3CRET"));
  EXPECT_EQ(envelope.Route.MsgId.size(), 32u);
  envelope.Sign = "SIGN";
  envelope.Route.MsgId = "MSGID";
  EXPECT_EQ(envelope.encode(),
            R"({"data":"1797316945","sign":"SIGN","wait_response":10,"auth_type":0,)"
            R"("route":{"from":"SN-0001","to":"agent_proxy_conf_server","from_module":"httpproxy",)"
            R"("to_module":"/plugin_http_proxy/domain/ip_list","msg_id":"MSGID",)"
            R"("timestamp":1797316945,"rtype":0,"body":)"
            R"("eyJpc3AiOjAsImRlc2MiOiLmo4Dmn6XlpLHotKXvvIzkuI3nlKjlkK/liqggdHJ1ZSBmYWxzZSJ9"}})");
}

TEST_F(Identity, EmptyIdentityStillReports) {
  deviceSn.clear();
  deviceRkey.clear();
  TunnelAgentRequest envelope = reportEnvelope("x", 5);
  EXPECT_EQ(envelope.Sign, "");
  EXPECT_EQ(envelope.Route.From, "");
  EXPECT_EQ(envelope.Data, "5");
  EXPECT_EQ(envelope.Route.Timestamp, 5);
}

TEST(RequestEncode, EscapesTheFailureText) {
  EXPECT_EQ((Request{0, "a<b&c\td"}.encode()), R"({"isp":0,"desc":"a\u003cb\u0026c\td"})");
}

TEST_F(Identity, SendPostsTheEnvelope) {
  testing::TestAgent agent({testing::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  Answer a = Send("检查失败，不用启动 true false", agent.url());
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
