// An in-process HTTP peer for the exchange tests: it listens on a port of
// its own, records every request it receives, and answers each connection
// with the next scripted reply, bytes exactly as given.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace preflight::testkit {

class TestAgent {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  // Handles one connection after its request has been read.
  using Reply = std::function<void(Socket&, const std::atomic<bool>& stopping)>;

  // Connections past the last reply get the last one again. It listens on
  // `address`, a loopback address.
  explicit TestAgent(std::vector<Reply> replies, const std::string& address = "127.0.0.1");
  ~TestAgent();

  uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/tunnel/route") const;
  std::vector<std::string> requests();

 private:
  void serve();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<Reply> replies_;
  std::string host_;  // as a URL names it
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Writes `bytes` and closes.
TestAgent::Reply answer(std::string bytes);
// Writes `bytes` cut at each of `cuts` (ascending offsets), each piece in a
// write of its own, `gap` after the one before, then closes: bytes that
// arrive as a network may cut them. The bytes are shared, not copied.
TestAgent::Reply inPieces(std::shared_ptr<const std::string> bytes, std::vector<size_t> cuts,
                          std::chrono::microseconds gap);
// The same with the pieces given.
TestAgent::Reply inPieces(const std::vector<std::string>& pieces, std::chrono::microseconds gap);
// Writes `head`, then `piece` again and again as fast as the peer takes it,
// until the peer goes or the agent stops.
TestAgent::Reply flood(std::string head, std::string piece);
// Writes `head`, then `body` a byte at a time with `gap` between bytes.
TestAgent::Reply drip(std::string head, std::string body, std::chrono::milliseconds gap);
// Waits `delay`, then replies with `reply`.
TestAgent::Reply late(std::chrono::milliseconds delay, TestAgent::Reply reply);
// Says nothing and keeps the connection open until the agent stops.
TestAgent::Reply silence();

}  // namespace preflight::testkit
