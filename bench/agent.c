/* The agent of the failed run's measurement: as little as can answer a
 * report, so that what is measured is the sender, not the agent. Listens on
 * 127.0.0.1:12334, creates the file given as its argument once listening,
 * then for each connection reads the request to the end of its body
 * (Content-Length), answers a fixed empty 200 and closes. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

/* The length of the body announced in the head, 0 without one. */
static size_t bodyLength(const char* head) {
  for (const char* p = head; (p = strstr(p, "\r\n")) != NULL;) {
    p += 2;
    if (strncasecmp(p, "Content-Length:", 15) == 0) return strtoul(p + 15, NULL, 10);
  }
  return 0;
}

/* Reads one request from `s`; the answer goes only to a whole one. */
static int readRequest(int s) {
  static char request[1 << 16];
  size_t have = 0, want = 0;
  char* end = NULL;
  for (;;) {
    if (have == sizeof request - 1) return -1;
    ssize_t n = read(s, request + have, sizeof request - 1 - have);
    if (n <= 0) return -1;
    have += (size_t)n;
    request[have] = '\0';
    if (end == NULL && (end = strstr(request, "\r\n\r\n")) != NULL) {
      want = (size_t)(end + 4 - request) + bodyLength(request);
    }
    if (end != NULL && have >= want) return 0;
  }
}

int main(int argc, char** argv) {
  int l = socket(AF_INET, SOCK_STREAM, 0), on = 1;
  struct sockaddr_in at = {.sin_family = AF_INET, .sin_port = htons(12334)};
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(l, (struct sockaddr*)&at, sizeof at) != 0 || listen(l, 64) != 0) return 1;
  if (argc > 1) close(open(argv[1], O_WRONLY | O_CREAT, 0644));
  for (;;) {
    int s = accept(l, NULL, NULL);
    if (s < 0) continue;
    if (readRequest(s) == 0) write(s, answer, sizeof answer - 1);
    shutdown(s, SHUT_WR);
    close(s);
  }
}
