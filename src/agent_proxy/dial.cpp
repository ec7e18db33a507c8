#include "agent_proxy/dial.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent_proxy/wait.h"

namespace preflight {

namespace {

// One loopback address and port, as the C library takes them.
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t size = 0;
};

Endpoint endpoint(const LoopbackAddress& address, uint16_t port) {
  Endpoint ep;
  if (address.family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(ep.addr);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    memcpy(&in.sin_addr, address.bytes, sizeof in.sin_addr);
    ep.size = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(ep.addr);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    memcpy(&in6.sin6_addr, address.bytes, sizeof in6.sin6_addr);
    ep.size = sizeof in6;
  }
  return ep;
}

// "127.0.0.1:80" or "[::1]:80", the peer as read and write errors name it.
std::string peerText(const LoopbackAddress& address, uint16_t port) {
  std::string text = addressText(address);
  if (address.family == AF_INET6) text = "[" + text + "]";
  return text + ":" + std::to_string(port);
}

// TCP keep-alive, first probe and interval 30 s, so that a dead peer is noticed.
void keepAlive(int fd) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int secs = 30;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// Connects `fd` to `to` by `until`: the cause of a failure, named for `peer`.
Error connectBy(int fd, const Endpoint& to, Deadline until, const std::string& peer) {
  int err = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to.addr), to.size) != 0) err = errno;
  if (err == EINPROGRESS || err == EINTR) {
    if (!awaitReady(fd, POLLOUT, until)) return Error("dial tcp " + peer + ": i/o timeout");
    socklen_t size = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
  }
  return err == 0 ? Error() : Error("dial tcp " + peer + ": connect: " + errnoText(err));
}

Error dialOne(const LoopbackAddress& address, uint16_t port, Deadline until, Stream& out) {
  Endpoint to = endpoint(address, port);
  std::string peer = peerText(address, port);
  int fd = tcpSocket(to.addr.ss_family);
  if (fd < 0) {
    int err = errno;
    return Error("dial tcp " + peer + ": socket: " + errnoText(err));
  }
  keepAlive(fd);
  if (Error err = connectBy(fd, to, until, peer)) {
    close(fd);
    return err;
  }
  out = {fd, std::move(peer)};
  return Error();
}

}  // namespace

int tcpSocket(int family) {
  constexpr int kType = SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC;
#if defined(__i386__) || defined(__s390x__)
  // The C library would go through socketcall, whose arguments no filter
  // can read; the direct call (Linux 4.3) has them checked. An older kernel
  // lacks it and gets the C library's way.
  long fd = syscall(__NR_socket, family, kType, 0);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
#endif
  return socket(family, kType, 0);
}

Error dialAgent(const HttpTarget& to, Deadline until, Stream& out) {
  Error first;
  for (const LoopbackAddress& address : to.addresses) {
    Error err = dialOne(address, to.port, until, out);
    if (!err) return err;
    if (!first) first = std::move(err);
  }
  return first;
}

}  // namespace preflight
