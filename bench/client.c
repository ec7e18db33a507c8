/* The floor of a failed run: a static C program that makes the same exchange
 * with the same agent as preflight (connect to 127.0.0.1:12334, write the
 * bytes of a real report, read the answer to its end) and nothing else. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char request[16384], answer[16384];
  if (argc < 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  ssize_t n = read(fd, request, sizeof request);
  close(fd);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in agent = {.sin_family = AF_INET, .sin_port = htons(12334)};
  agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (n <= 0 || connect(s, (struct sockaddr*)&agent, sizeof agent) != 0) return 1;
  for (ssize_t sent = 0, w; sent < n; sent += w) {
    if ((w = write(s, request + sent, (size_t)(n - sent))) <= 0) return 1;
  }
  while (read(s, answer, sizeof answer) > 0) {
  }
  return 0;
}
