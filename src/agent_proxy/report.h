// The report of a failed check: the failure text wrapped in a small message,
// put into a signed routing envelope for a module of the remote
// configuration server, and posted to the device's tunnel agent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent_proxy/http_client.h"

namespace preflight {

// The tunnel agent, at a fixed loopback address: its URL is split when the
// program is built, not parsed on every run.
HttpTarget tunnelAgent();

struct Request {
  int64_t Isp = 0;
  std::string Desc;
  std::string encode() const;
};

struct RouterMessage {
  std::string From;
  std::string To = "agent_proxy_conf_server";
  std::string FromModule = "httpproxy";
  std::string ToModule = "/plugin_http_proxy/domain/ip_list";
  std::string MsgId;
  int64_t Timestamp = 0;
  int64_t Rtype = 0;
  std::string Body;  // bytes, written as base64
};

struct TunnelAgentRequest {
  std::string Data;
  std::string Sign;
  int64_t WaitResponse = 10;
  int64_t AuthType = 0;
  RouterMessage Route;
  std::string encode() const;
};

// Who reports: the serial number names the sender, the read key signs.
struct DeviceIdentity {
  std::string_view sn;
  std::string_view rkey;
};

// The envelope for `failure` at Unix time `now`, from `device`.
TunnelAgentRequest reportEnvelope(std::string_view failure, int64_t now,
                                  const DeviceIdentity& device);

// The encoded envelope for `failure` from `device`, signed with the clock's
// time now: made before the run is confined, so that no key is needed once
// an answer is read.
std::string reportText(std::string_view failure, const DeviceIdentity& device);

// Posts `report` (from reportText) to the agent at `to`: the agent's answer,
// or an error. The whole exchange ends within `limits.deadline` of the call.
Answer postReport(std::string_view report, const HttpTarget& to = tunnelAgent(),
                  const ExchangeLimits& limits = {});

// Both: reports `failure` from `device` to the agent at `to`.
Answer Send(std::string_view failure, const DeviceIdentity& device,
            const HttpTarget& to = tunnelAgent(), const ExchangeLimits& limits = {});

}  // namespace preflight
