/*
 * One background thread accepts connections one at a time, reads a request, records it and runs
 * the scripted reply for it. The test's thread shares only the request list, under the mutex, and
 * the stop flag with it. Waits for input are short polls, so that the thread notices the flag; a
 * reply that lasts must watch the flag itself, because the destructor joins the thread.
 */
#include "support/test_agent.h"

#include <poll.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace preflight::testkit {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Waits up to 20 ms for `fd` to become readable.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 20) > 0;
}

// The head and, by its Content-Length, the body of one request.
std::string readRequest(tcp::socket& socket, const std::atomic<bool>& stopping) {
  // `need` stays at its maximum until the blank line ending the head is found, then becomes the
  // full size: a head ending at offset 100 with a length of 20 gives 100 + 4 + 20 = 124. Without a
  // Content-Length the request ends with its head. A stop or a read error returns what has arrived
  // so far.
  std::string data;
  char buf[4096];
  size_t need = std::string::npos;
  while (!stopping && data.size() < need) {
    if (!readable(socket.native_handle())) continue;
    boost::system::error_code ec;
    size_t n = socket.read_some(net::buffer(buf), ec);
    if (ec) break;
    data.append(buf, n);
    size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos && need == std::string::npos) {
      size_t length = 0;
      size_t at = data.find("Content-Length: ");
      // 16 is the length of "Content-Length: "; a match past `end` would be body text and is
      // ignored.
      if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
      need = end + 4 + length;
    }
  }
  return data;
}

}  // namespace

// Port 0 has the system pick a free port, which is read back before the thread starts. A colon
// marks an IPv6 address, which a URL needs in brackets.
TestAgent::TestAgent(std::vector<Reply> replies, const std::string& address)
    : acceptor_(io_, tcp::endpoint(net::ip::make_address(address), 0)),
      replies_(std::move(replies)),
      host_(address.find(':') == std::string::npos ? address : "[" + address + "]") {
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

TestAgent::~TestAgent() {
  stopping_ = true;
  thread_.join();
}

std::string TestAgent::url(std::string_view path) const {
  return "http://" + host_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> TestAgent::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestAgent::serve() {
  for (size_t served = 0; !stopping_;) {
    if (!readable(acceptor_.native_handle())) continue;
    tcp::socket socket(io_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) continue;
    std::string request = readRequest(socket, stopping_);
    {
      // Recorded before the reply runs, so a client that has its answer finds its request in the
      // list.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // `served` moves on only for accepted connections and stops mattering at the last reply; the
    // list must hold at least one.
    replies_[std::min(served++, replies_.size() - 1)](socket, stopping_);
  }
}

TestAgent::Reply answer(std::string bytes) {
  return [bytes](tcp::socket& s, const std::atomic<bool>&) {
    boost::system::error_code ec;
    net::write(s, net::buffer(bytes), ec);
    s.shutdown(tcp::socket::shutdown_send, ec);
  };
}

TestAgent::Reply inPieces(std::shared_ptr<const std::string> bytes, std::vector<size_t> cuts,
                          std::chrono::microseconds gap) {
  return [=](tcp::socket& s, const std::atomic<bool>& stopping) {
    boost::system::error_code ec;
    // Without this, small pieces could be held back and joined into one segment.
    s.set_option(tcp::no_delay(true), ec);
    size_t from = 0;
    // There is one piece more than there are cuts: 10 bytes cut at 3 and 7 go out as 0-3, 3-7 and
    // 7-10.
    for (size_t i = 0; i <= cuts.size() && !stopping && !ec; ++i) {
      size_t to = i < cuts.size() ? cuts[i] : bytes->size();
      if (i > 0) std::this_thread::sleep_for(gap);
      net::write(s, net::buffer(bytes->data() + from, to - from), ec);
      from = to;
    }
    s.shutdown(tcp::socket::shutdown_send, ec);
  };
}

TestAgent::Reply inPieces(const std::vector<std::string>& pieces, std::chrono::microseconds gap) {
  auto bytes = std::make_shared<std::string>();
  std::vector<size_t> cuts;
  for (const std::string& piece : pieces) {
    // A cut is the offset where a piece begins, so the first piece adds none: "ab" and "cde" give
    // the single cut 2.
    if (!bytes->empty()) cuts.push_back(bytes->size());
    bytes->append(piece);
  }
  return inPieces(bytes, cuts, gap);
}

TestAgent::Reply flood(std::string head, std::string piece) {
  return [=](tcp::socket& s, const std::atomic<bool>& stopping) {
    boost::system::error_code ec;
    net::write(s, net::buffer(head), ec);
    while (!stopping && !ec) net::write(s, net::buffer(piece), ec);
  };
}

TestAgent::Reply drip(std::string head, std::string body, std::chrono::milliseconds gap) {
  return [=](tcp::socket& s, const std::atomic<bool>& stopping) {
    boost::system::error_code ec;
    net::write(s, net::buffer(head), ec);
    for (char c : body) {
      if (stopping || ec) return;
      std::this_thread::sleep_for(gap);
      net::write(s, net::buffer(&c, 1), ec);
    }
  };
}

TestAgent::Reply late(std::chrono::milliseconds delay, TestAgent::Reply reply) {
  return [=](tcp::socket& s, const std::atomic<bool>& stopping) {
    // This sleep does not watch the flag, so a stop waits for the whole delay.
    std::this_thread::sleep_for(delay);
    reply(s, stopping);
  };
}

TestAgent::Reply silence() {
  return [](tcp::socket&, const std::atomic<bool>& stopping) {
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
}

}  // namespace preflight::testkit
