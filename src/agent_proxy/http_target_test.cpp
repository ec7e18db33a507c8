#include "agent_proxy/http_target.h"

#include <gtest/gtest.h>

namespace preflight {
namespace {

std::string describe(const TargetResult& r) {
  if (r.err) return "error: " + r.err.text();
  return r.target.url + " | " + r.target.host + " " + std::to_string(r.target.port) + " | " +
         r.target.hostHeader + " | " + r.target.target;
}

TEST(ParseHttpUrl, Table) {
  struct Case {
    std::string_view url, want;
  } cases[] = {
      {"http://127.0.0.1:12334/tunnel/route",
       "http://127.0.0.1:12334/tunnel/route | 127.0.0.1 12334 | 127.0.0.1:12334 | /tunnel/route"},
      {"http://localhost", "http://localhost/ | localhost 80 | localhost | /"},
      {"http://[::1]:8080/a?b=c", "http://[::1]:8080/a?b=c | ::1 8080 | [::1]:8080 | /a?b=c"},
      {"https://127.0.0.1/", "error: unsupported protocol scheme \"https\""},
      {"http://h:99999/", "error: invalid port \"99999\""},
      {"mailto:x@y", "error: unsupported protocol scheme \"mailto\""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parseHttpUrl(c.url)), c.want) << c.url;
}

TEST(ResolveLocation, Rfc3986Examples) {
  const std::string_view base = "http://a/b/c/d;p?q";
  struct Case {
    std::string_view location, want;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g#s", "http://a/b/c/g"},
      {"..", "http://a/b/"},
      {"../..", "http://a/"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"../../..", "http://a/"},
      {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
  };
  for (const Case& c : cases) {
    TargetResult r = resolveLocation(base, c.location);
    EXPECT_EQ(r.err ? r.err.text() : r.target.url, c.want) << c.location;
  }
}

TEST(ResolveLocation, Errors) {
  const std::string_view base = "http://127.0.0.1:12334/tunnel/route";
  struct Case {
    std::string_view location, want;
  } cases[] = {
      {"https://127.0.0.1/", "unsupported protocol scheme \"https\""},
      {"http://a b/", "failed to parse Location header \"http://a b/\""},
      {"ht tp://x", "failed to parse Location header \"ht tp://x\""},
      {"/x\r\nInjected: 1", R"(failed to parse Location header "/x\r\nInjected: 1")"},
      {"\x01\"", R"(failed to parse Location header "\x01\"")"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveLocation(base, c.location).err.text(), c.want);
}

}  // namespace
}  // namespace preflight
