#include "agent_proxy/report.h"

#include <ctime>

#include "agent_proxy/json.h"
#include "agent_proxy/sign.h"
#include "main/identity.h"

namespace preflight {

std::string Request::encode() const {
  return JsonObject().integer("isp", Isp).text("desc", Desc).str();
}

std::string TunnelAgentRequest::encode() const {
  JsonObject route;
  route.text("from", Route.From)
      .text("to", Route.To)
      .text("from_module", Route.FromModule)
      .text("to_module", Route.ToModule)
      .text("msg_id", Route.MsgId)
      .integer("timestamp", Route.Timestamp)
      .integer("rtype", Route.Rtype)
      .text("body", base64(Route.Body));
  return JsonObject()
      .text("data", Data)
      .text("sign", Sign)
      .integer("wait_response", WaitResponse)
      .integer("auth_type", AuthType)
      .object("route", route)
      .str();
}

TunnelAgentRequest reportEnvelope(std::string_view failure, int64_t now) {
  // One clock reading feeds "data", "timestamp", the signature and the id.
  std::string timestamp = std::to_string(now);
  TunnelAgentRequest envelope;
  envelope.Data = timestamp;
  envelope.Sign = getSign(timestamp);
  envelope.Route.From = deviceSn;
  envelope.Route.MsgId = getMessageId(timestamp);
  envelope.Route.Timestamp = now;
  envelope.Route.Body = Request{0, std::string(failure)}.encode();
  return envelope;
}

Answer Send(std::string_view failure, std::string_view url, const ExchangeLimits& limits) {
  return postJson(url, reportEnvelope(failure, time(nullptr)).encode(), limits);
}

}  // namespace preflight
