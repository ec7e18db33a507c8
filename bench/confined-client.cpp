// The floor of a failed run as it is confined: the client of client.c that,
// after reading its request and before connecting, confines itself with the
// run's own confinement (src/main/confine.cpp, linked in: the same steps and
// the same allowlist), so that the failed run's ratio to it shows what is
// preflight's own. Its calls after confining are those the allowlist lets
// through: the answer is read with recv, as the exchange reads it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "main/confine.h"

int main(int argc, char** argv) {
  static char request[16384], answer[16384];
  if (argc < 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  ssize_t n = read(fd, request, sizeof request);
  close(fd);
  preflight::closeInherited();
  preflight::confine();
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in agent{};
  agent.sin_family = AF_INET;
  agent.sin_port = htons(12334);
  agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (n <= 0 || connect(s, reinterpret_cast<sockaddr*>(&agent), sizeof agent) != 0) return 1;
  for (ssize_t sent = 0, w; sent < n; sent += w) {
    if ((w = write(s, request + sent, static_cast<size_t>(n - sent))) <= 0) return 1;
  }
  while (recv(s, answer, sizeof answer, 0) > 0) {
  }
  return 0;
}
