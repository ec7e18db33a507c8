// Whatever bytes the agent sends back, the exchange ends with an answer or
// an error: no crash, no hang, nothing past the bounds. The agent here runs
// on the exchange's own io_context and answers every connection (redirects
// included) with the input, then closes.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "agent_proxy/http_client.h"
#include "main/confine.h"

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

net::awaitable<void> serve(tcp::acceptor& acceptor, std::string_view answer) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return;
    char request[4096];
    co_await socket.async_read_some(net::buffer(request),
                                    net::redirect_error(net::use_awaitable, ec));
    co_await net::async_write(socket, net::buffer(answer),
                              net::redirect_error(net::use_awaitable, ec));
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As confined as a failed run: an input that leads to a call the run may
  // not make is a finding.
  [[maybe_unused]] static const bool confined = preflight::confineForFuzzing();
  static net::io_context io(1);
  static tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  static const std::string url =
      "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/tunnel/route";
  preflight::ExchangeLimits limits;
  limits.connect = 200ms;
  limits.deadline = 400ms;
  limits.maxBody = 64 << 10;
  std::string_view answer(reinterpret_cast<const char*>(data), size);
  net::co_spawn(io, serve(acceptor, answer), net::detached);
  preflight::Answer a = preflight::postJson(io, url, R"({"data":"1"})", limits,
                                            std::chrono::steady_clock::now() + limits.deadline);
  if (a.body.size() > limits.maxBody) __builtin_trap();
  if (a.err && !a.body.empty()) __builtin_trap();
  acceptor.cancel();
  io.restart();
  io.poll();
  io.restart();
  return 0;
}
