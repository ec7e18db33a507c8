// guest-agent: the test agent of a booted target's guest. agent-sim needs
// libraries no target sysroot holds, so the guest gets this one, linked
// static for each target: it takes one envelope at a time on
// 127.0.0.1:12334, checks that `data` equals the route's `timestamp` and the
// signature against the read key the same way the receiving side computes
// it, and answers 200 with agent-sim's verdict text, or 400 with the reason.
//   guest-agent [--rkey=KEY] [--delay=MS] [--silent] [--ready=FILE]
// --silent reads each request and never answers; --ready is created once it
// listens. It runs until killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <md5.h>
#include <netinet/in.h>
#include <sha512.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Options {
  std::string rkey;
  int delayMs = 0;
  bool silent = false;
  std::string ready;
};

std::string hex(const unsigned char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// MD5 in hex of the raw SHA-512 of timestamp, separator and read key.
std::string expectedSign(const std::string& data, const std::string& key) {
  std::string joined = data + PREFLIGHT_SIGN_SEPARATOR + key;
  unsigned char sha[SHA512_DIGEST_LENGTH], md5[MD5_DIGEST_LENGTH];
  SHA512_CTX shaCtx;
  SHA512Init(&shaCtx);
  SHA512Update(&shaCtx, reinterpret_cast<const uint8_t*>(joined.data()), joined.size());
  SHA512Final(sha, &shaCtx);
  MD5_CTX md5Ctx;
  MD5Init(&md5Ctx);
  MD5Update(&md5Ctx, sha, sizeof sha);
  MD5Final(md5, &md5Ctx);
  return hex(md5, sizeof md5);
}

// The value after `"KEY":` up to the first of `stops`, without quotes; the
// writer puts no space after the colon.
std::string field(std::string_view body, std::string_view key, std::string_view stops) {
  std::string pattern = "\"" + std::string(key) + "\":";
  size_t at = body.find(pattern);
  if (at == std::string_view::npos) return "(missing)";
  std::string_view rest = body.substr(at + pattern.size());
  if (rest.starts_with("\"")) rest.remove_prefix(1);
  return std::string(rest.substr(0, rest.find_first_of(stops)));
}

// Empty when the envelope verifies, else why not.
std::string verify(std::string_view body, const std::string& rkey) {
  std::string data = field(body, "data", "\"");
  if (data.empty() || data.find_first_not_of("0123456789") != std::string::npos) {
    return "data is not a Unix time: " + data;
  }
  if (field(body, "timestamp", ",}") != data) return "data and timestamp differ";
  std::string want = rkey.empty() ? "" : expectedSign(data, rkey);
  if (field(body, "sign", "\"") != want)
    return rkey.empty() ? "sign should be empty" : "bad signature";
  return {};
}

// The request's body, after a head that announces its length; empty when
// the peer goes first.
std::string readRequest(int fd) {
  std::string got;
  char buf[4096];
  size_t end = std::string::npos, length = 0;
  while (end == std::string::npos || got.size() < end + 4 + length) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    got.append(buf, static_cast<size_t>(n));
    if (end == std::string::npos && (end = got.find("\r\n\r\n")) != std::string::npos) {
      std::string head = got.substr(0, end);
      for (char& c : head) c = static_cast<char>(tolower(c));
      size_t at = head.find("content-length:");
      if (at != std::string::npos) length = strtoul(head.c_str() + at + 15, nullptr, 10);
    }
  }
  return got.substr(end + 4, length);
}

void answer(int fd, int status, const std::string& msg) {
  std::string body =
      "{\"code\":" + std::to_string(status == 200 ? 0 : 1) + ",\"msg\":\"" + msg + "\"}";
  std::string text =
      "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Bad Request") +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

Options parse(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--rkey=")) {
      opt.rkey = arg.substr(7);
    } else if (arg.starts_with("--delay=")) {
      opt.delayMs = atoi(argv[i] + 8);
    } else if (arg == "--silent") {
      opt.silent = true;
    } else if (arg.starts_with("--ready=")) {
      opt.ready = arg.substr(8);
    } else {
      fprintf(stderr, "guest-agent: unknown argument %s\n", argv[i]);
      exit(2);
    }
  }
  return opt;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = parse(argc, argv);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(12334);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 8) != 0) {
    perror("guest-agent: listen on 127.0.0.1:12334");
    return 1;
  }
  if (!opt.ready.empty()) close(open(opt.ready.c_str(), O_WRONLY | O_CREAT, 0644));
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::string body = readRequest(fd);
    std::string why = verify(body, opt.rkey);
    fprintf(stderr, "guest-agent: %s\n", why.empty() ? "envelope verified" : why.c_str());
    if (opt.silent) pause();
    usleep(static_cast<useconds_t>(opt.delayMs) * 1000);
    if (why.empty()) {
      answer(fd, 200, opt.rkey.empty() ? "accepted, unsigned" : "accepted, signature verified");
    } else {
      answer(fd, 400, why);
    }
    close(fd);
  }
}
