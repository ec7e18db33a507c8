#include "agent_proxy/report.h"

#include <sys/socket.h>

#include <ctime>

#include "agent_proxy/json.h"
#include "agent_proxy/sign.h"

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

TunnelAgentRequest reportEnvelope(std::string_view failure, int64_t now,
                                  const DeviceIdentity& device) {
  // One clock reading feeds "data", "timestamp", the signature and the id.
  std::string timestamp = std::to_string(now);
  TunnelAgentRequest envelope;
  envelope.Data = timestamp;
  envelope.Sign = getSign(timestamp, device.rkey);
  envelope.Route.From = device.sn;
  envelope.Route.MsgId = getMessageId(timestamp);
  envelope.Route.Timestamp = now;
  envelope.Route.Body = Request{0, std::string(failure)}.encode();
  return envelope;
}

std::string reportText(std::string_view failure, const DeviceIdentity& device) {
  // The clock the log stamps read: time() reads a coarser one that can lag
  // it by a tick, so a report could carry a second before the run's stamps.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return reportEnvelope(failure, now.tv_sec, device).encode();
}

HttpTarget tunnelAgent() {
  constexpr std::string_view kUrl = "http://127.0.0.1:12334/tunnel/route";
  constexpr size_t kHost = kUrl.find("//") + 2, kColon = kUrl.find(':', kHost),
                   kPath = kUrl.find('/', kHost);
  static_assert(kUrl.substr(kHost, kColon - kHost) == "127.0.0.1", "one IPv4 loopback address");
  constexpr uint16_t kPort = [kUrl] {
    unsigned n = 0;
    for (char c : kUrl.substr(kColon + 1, kPath - kColon - 1)) n = n * 10 + unsigned(c - '0');
    return static_cast<uint16_t>(n);
  }();
  return {std::string(kUrl),
          std::string(kUrl.substr(kHost, kColon - kHost)),
          kPort,
          std::string(kUrl.substr(kHost, kPath - kHost)),
          std::string(kUrl.substr(kPath)),
          {{{AF_INET, {127, 0, 0, 1}}}, 1}};
}

Answer postReport(std::string_view report, const HttpTarget& to, const ExchangeLimits& limits) {
  return postJson(to, report, limits);
}

Answer Send(std::string_view failure, const DeviceIdentity& device, const HttpTarget& to,
            const ExchangeLimits& limits) {
  auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  return postJson(to, reportText(failure, device), limits, deadline);
}

}  // namespace preflight
