#include "agent_proxy/http_target.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace preflight {
namespace {

using namespace std::string_view_literals;

std::string describe(const TargetResult& r) {
  if (r.err) return "error: " + r.err.text();
  return r.target.url + " | " + r.target.host + " " + std::to_string(r.target.port) + " | " +
         r.target.hostHeader + " | " + r.target.target;
}

// The last rows fix the order of the checks. "mailto:x@y" has neither "//" nor a host, yet the
// scheme is what gets reported, as it is tested first. "h:99999" is all digits and so passes the
// grammar; the range check after it refuses the port, which is why the message lacks the "after
// host" ending.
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

// Dot segments go after merging: "../../../g" becomes "/b/c/../../../g", the first two ".." remove
// "c" and "b", the third finds nothing left to remove, and "/g" remains. Dots in a query
// ("g?y/./x") are left alone, and so is "%2E%2E", because escapes are not decoded before segments
// are compared.
TEST(ResolveLocation, Rfc3986Examples) {
  // Has a last segment and a query so that rows can show what survives: "g" replaces "d;p" and
  // drops "q", "?y" keeps "d;p" but replaces "q", and an empty location keeps both.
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
      {";x", "http://a/b/c/;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y"},
      {"", "http://a/b/c/d;p?q"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      // Escapes are kept as written: an escaped reserved character is not it.
      {"c%2Fd", "http://a/b/c/c%2Fd"},
      {"../c%2Fd/../e", "http://a/b/e"},  // c%2Fd is one segment
      {"g%3Fy", "http://a/b/c/g%3Fy"},
      {"g%23s", "http://a/b/c/g%23s"},
      {"g%25", "http://a/b/c/g%25"},
      {"o%20ther", "http://a/b/c/o%20ther"},
      {"%C3%BCber?q=%C3%A9", "http://a/b/c/%C3%BCber?q=%C3%A9"},
      {"%2E%2E/g", "http://a/b/c/%2E%2E/g"},
      // Bytes that cannot stand in a URI are escaped, as common clients do.
      {"o ther", "http://a/b/c/o%20ther"},
      {"\xc3\xbc"
       "ber",
       "http://a/b/c/%C3%BCber"},
      {"/a b?c d#e f", "http://a/a%20b?c%20d"},
      {"/\x80\xff", "http://a/%80%FF"},
      {"/a|b{c}d\\e^f\"g<h>i`j?k|{}\\^\"<>`#|",
       "http://a/a%7Cb%7Bc%7Dd%5Ce%5Ef%22g%3Ch%3Ei%60j?k%7C%7B%7D%5C%5E%22%3C%3E%60"},
  };
  for (const Case& c : cases) {
    TargetResult r = resolveLocation(base, c.location);
    // The error has to be looked at first: a failed result holds the base in target.url, which is
    // just what the empty-location row expects, so comparing the URL alone would let a failure
    // there pass.
    EXPECT_EQ(r.err ? r.err.text() : r.target.url, c.want) << c.location;
  }
}

TEST(LoopbackAddresses, OnlyThisHost) {
  struct Case {
    std::string_view url, want;
  } cases[] = {
      {"http://127.0.0.1:12334/", "127.0.0.1"},
      {"http://127.255.0.9/", "127.255.0.9"},
      {"http://[::1]:80/", "::1"},
      {"http://localhost/", "127.0.0.1 ::1"},
      {"http://LOCALHOST/", "127.0.0.1 ::1"},
      {"http://a.b.localhost/", "127.0.0.1 ::1"},
      {"http://x@localhost/", "127.0.0.1 ::1"},
      {"http://.localhost/", ""},
      {"http://localhost.example/", ""},
      {"http://xlocalhost/", ""},
      {"http://127.1/", ""},
      {"http://127.0.0.01/", ""},
      {"http://0177.0.0.1/", ""},
      {"http://128.0.0.1/", ""},
      {"http://10.0.0.1/", ""},
      {"http://[::2]/", ""},
      {"http://[::ffff:127.0.0.1]/", ""},
      {"http://%6cocalhost/", ""},
  };
  for (const Case& c : cases) {
    TargetResult r = parseHttpUrl(c.url);
    ASSERT_FALSE(r.err) << c.url << ": " << r.err.text();
    std::string got;
    for (const LoopbackAddress& a : r.target.addresses) {
      got += (got.empty() ? "" : " ") + addressText(a);
    }
    EXPECT_EQ(got, c.want) << c.url;
  }
}

// The text the C library's inet_ntop writes, which the run's own replaces.
TEST(AddressText, AsInetNtopWritesIt) {
  struct Case {
    int family;
    std::initializer_list<unsigned char> bytes;
    std::string_view want;
  } cases[] = {
      {AF_INET, {127, 0, 0, 1}, "127.0.0.1"},
      {AF_INET, {0, 0, 0, 0}, "0.0.0.0"},
      {AF_INET, {255, 10, 100, 9}, "255.10.100.9"},
      {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {AF_INET6, {}, "::"},
      {AF_INET6, {0, 1}, "1::"},
      {AF_INET6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80::1"},
      // One zero group stays a zero; of two equal runs the first goes.
      {AF_INET6, {0, 1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}, "1:0:2:3:4:5:6:7"},
      {AF_INET6, {0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 4}, "1::2:0:0:3:4"},
      {AF_INET6, {0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}, "1:0:2::3:0"},
      {AF_INET6,
       {0x20, 0x01, 0x0d, 0xb8, 0xab, 0xcd, 0x0f, 0xff, 0xff, 0xff, 0x01, 0x10, 0, 0, 0, 0},
       "2001:db8:abcd:fff:ffff:110::"},
      {AF_UNIX, {127, 0, 0, 1}, ""},
  };
  for (const Case& c : cases) {
    LoopbackAddress a{c.family, {}};
    std::copy(c.bytes.begin(), c.bytes.end(), a.bytes);
    EXPECT_EQ(addressText(a), c.want);
    char libc[INET6_ADDRSTRLEN] = "";
    inet_ntop(c.family, a.bytes, libc, sizeof libc);
    EXPECT_EQ(libc, c.want);
  }
}

TEST(ResolveLocation, Errors) {
  const std::string_view base = "http://127.0.0.1:12334/tunnel/route";
  struct Case {
    std::string_view location, want;
  } cases[] = {
      {"https://127.0.0.1/", R"(unsupported protocol scheme "https")"},
      {"http://127.0.0.1:99999/", R"(invalid port "99999")"},
      {"a:b:c", R"(unsupported protocol scheme "a")"},
      {"http:", "no host in request URL"},
      // A Location that is no URI reference says why, as a URL parser would.
      {"/tunnel/%zz",
       R"(failed to parse Location header "/tunnel/%zz": parse "/tunnel/%zz": invalid URL escape "%zz")"},
      {"/a%2", R"(failed to parse Location header "/a%2": parse "/a%2": invalid URL escape "%2")"},
      {"/a?b=%",
       R"(failed to parse Location header "/a?b=%": parse "/a?b=%": invalid URL escape "%")"},
      {"/a#b%zz",
       R"(failed to parse Location header "/a#b%zz": parse "/a#b%zz": invalid URL escape "%zz")"},
      {"\"%", R"(failed to parse Location header "\"%": parse "\"%": invalid URL escape "%")"},
      {"http://u%zz@localhost/",
       R"(failed to parse Location header "http://u%zz@localhost/": parse "http://u%zz@localhost/": invalid URL escape "%zz")"},
      {"http://127.0.0.1:80x/",
       R"(failed to parse Location header "http://127.0.0.1:80x/": parse "http://127.0.0.1:80x/": invalid port ":80x" after host)"},
      {"http://[::1]x/",
       R"(failed to parse Location header "http://[::1]x/": parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/",
       R"(failed to parse Location header "http://[::1/": parse "http://[::1/": missing ']' in host)"},
      {"http://[::g]/",
       R"(failed to parse Location header "http://[::g]/": parse "http://[::g]/": invalid IPv6 address "::g" in host)"},
      {"http://a b/",
       R"(failed to parse Location header "http://a b/": parse "http://a b/": invalid character " " in host name)"},
      {"http://a{b}/",
       R"(failed to parse Location header "http://a{b}/": parse "http://a{b}/": invalid character "{" in host name)"},
      {"http://h\xc3\xbc/",
       "failed to parse Location header \"http://h\xc3\xbc/\": parse \"http://h\xc3\xbc/\": "
       "invalid "
       "character \"\\xc3\" in host name"},
      {"http://a\"b@localhost/",
       R"(failed to parse Location header "http://a\"b@localhost/": parse "http://a\"b@localhost/": invalid character "\"" in userinfo)"},
      {"/a[b]",
       R"(failed to parse Location header "/a[b]": parse "/a[b]": invalid character "[" in path)"},
      {"ht tp://x",
       R"(failed to parse Location header "ht tp://x": parse "ht tp://x": first path segment in URL cannot contain colon)"},
      // Controls are no URL bytes anywhere, a tab in the path included; nor
      // is a NUL, though C's string functions stop at it.
      {"/ctl/a\tb",
       R"(failed to parse Location header "/ctl/a\tb": parse "/ctl/a\tb": invalid control character in URL)"},
      {"/a?q=\x7f",
       R"(failed to parse Location header "/a?q=\x7f": parse "/a?q=\x7f": invalid control character in URL)"},
      {"/x\r\nInjected: 1",
       R"(failed to parse Location header "/x\r\nInjected: 1": parse "/x\r\nInjected: 1": invalid control character in URL)"},
      {"http://a\x7f/",
       R"(failed to parse Location header "http://a\x7f/": parse "http://a\x7f/": invalid control character in URL)"},
      {"http://a\0.localhost/"sv,
       R"(failed to parse Location header "http://a\x00.localhost/": parse "http://a\x00.localhost/": invalid control character in URL)"},
      {"http://[::1\0x]/"sv,
       R"(failed to parse Location header "http://[::1\x00x]/": parse "http://[::1\x00x]/": invalid control character in URL)"},
      {"ht\0tp://localhost/"sv,
       R"(failed to parse Location header "ht\x00tp://localhost/": parse "ht\x00tp://localhost/": invalid control character in URL)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveLocation(base, c.location).err.text(), c.want) << c.location;
  }
}

}  // namespace
}  // namespace preflight
