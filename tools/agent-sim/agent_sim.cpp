// agent-sim: a tunnel agent for tests and demos. It listens for routed
// messages, checks every envelope it receives against what a real receiving
// side expects (shape, types, fixed routing values, the signature, the inner
// message), answers 400 with the reason when a check fails, and otherwise
// answers as told on its command line. Each request can be appended to a
// file as a JSON line, for tests to read.
#include <md5.h>
#include <sha512.h>

#include <CLI/CLI.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "base/hex.h"
#include "support/gzip_encode.h"

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using ordered = nlohmann::ordered_json;

namespace {

// Filled once from the command line, then only read while requests are served.
struct Options {
  std::string listen = "127.0.0.1:12334";
  std::string rkey, rkeyFile, sn;
  unsigned status = 200;
  // Unset means the built-in answer text; an empty text, as --empty-body sets, is an answer
  // without a body.
  std::optional<std::string> body;
  bool gzip = false;
  std::string location;
  std::string log, readyFile;
  int requests = 0;
  std::string misbehave;  // "silent", "drip", "reset", "stream", "endless"
  int delayMs = 0;        // before each answer
  int paceMs = 0;         // between the 64 KiB pieces of a raw answer
  std::string raw;        // bytes to answer with, verbatim
};

// The receiving side's own computation of the signature.
std::string expectedSign(const std::string& data, const std::string& key) {
  // The key comes last, after the separator. MD5 then runs over the raw bytes of the SHA-512
  // digest, not over its hex form.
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
  return preflight::hexOf(md5, sizeof md5);
}

// Strict: standard alphabet, whole quads, "=" only as the padding of the
// last one, and zero bits where padding cuts a sextet.
std::optional<std::string> unbase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The empty text passes this test and decodes to an empty result.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    // Only the last quad may be padded. Elsewhere, and for a "=" followed by another character,
    // `pad` stays 0 and the alphabet lookup below refuses the "=".
    size_t pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) {
      size_t pos = j < 4 - pad ? kAlphabet.find(text[i + j]) : 0;
      if (pos == std::string::npos) return std::nullopt;
      v = v << 6 | static_cast<uint32_t>(pos);
    }
    // "TQ==" gives T = 19 and Q = 16, so v is 0x4D0000 and decodes to "M". "TR==" gives 0x4D1000,
    // whose leftover bits are not zero, so it is refused although its first byte is the same.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
    // Four sextets make 24 bits, so the top byte is always written, and each padding character
    // drops one byte from the low end.
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// Compares names and their order, which works because `ordered` keeps keys as they came. The equal
// sizes checked first let both iterators run in step without passing the end of `keys`.
bool keysAre(const ordered& o, std::initializer_list<const char*> keys) {
  if (!o.is_object() || o.size() != keys.size()) return false;
  auto key = keys.begin();
  for (auto it = o.begin(); it != o.end(); ++it, ++key) {
    if (it.key() != *key) return false;
  }
  return true;
}

bool isHex32(const ordered& v) {
  // The type test must stay first: get<std::string> throws on any other type.
  return v.is_string() && v.get<std::string>().size() == 32 &&
         v.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Empty when the envelope is sound, otherwise what is wrong with it.
std::string checkEnvelope(const std::string& text, const Options& opt, std::string& desc) {
  // The false turns parse errors into a discarded value instead of an exception, so a malformed
  // body becomes a reason in the answer.
  ordered env = ordered::parse(text, nullptr, false);
  if (env.is_discarded()) return "body is not JSON";
  // This must come before any field is read: the lookups below assume that the key exists, and
  // `route` is const, so a missing key could not even be inserted.
  if (!keysAre(env, {"data", "sign", "wait_response", "auth_type", "route"})) {
    return "envelope keys differ from data, sign, wait_response, auth_type, route";
  }
  const ordered& route = env["route"];
  if (!keysAre(route, {"from", "to", "from_module", "to_module", "msg_id", "timestamp", "rtype",
                       "body"})) {
    return "route keys differ from from, to, from_module, to_module, msg_id, timestamp, rtype, "
           "body";
  }
  if (!env["data"].is_string() || !env["sign"].is_string()) return "data or sign is not a text";
  // A JSON value of another type simply compares unequal, so the fixed values need no type test of
  // their own.
  if (env["wait_response"] != 10 || env["auth_type"] != 0)
    return "wait_response or auth_type wrong";
  if (!route["timestamp"].is_number_integer()) return "timestamp is not an integer";
  // `data` is the timestamp in decimal as text: 1700000000 must come with "1700000000". The
  // integer test above keeps the conversion from throwing.
  if (env["data"] != std::to_string(route["timestamp"].get<int64_t>())) {
    return "data and timestamp differ";
  }
  if (route["to"] != "agent_proxy_conf_server" || route["from_module"] != "httpproxy" ||
      route["to_module"] != "/plugin_http_proxy/domain/ip_list" || route["rtype"] != 0) {
    return "routing values wrong";
  }
  // Without --sn any text passes as the sender.
  if (!route["from"].is_string() || (!opt.sn.empty() && route["from"] != opt.sn)) {
    return "from is not the device serial";
  }
  if (!isHex32(route["msg_id"])) return "msg_id is not 32 lowercase hex characters";
  // Without a key the signature must be the empty text, so a signed report is refused as well.
  std::string want = opt.rkey.empty() ? "" : expectedSign(env["data"], opt.rkey);
  if (env["sign"] != want) return opt.rkey.empty() ? "sign should be empty" : "bad signature";
  if (!route["body"].is_string()) return "body is not a text";
  auto inner = unbase64(route["body"]);
  if (!inner) return "body is not base64";
  // The decoded bytes are parsed in the same non-throwing way, and the keys must again match in
  // order.
  ordered msg = ordered::parse(*inner, nullptr, false);
  if (msg.is_discarded() || !keysAre(msg, {"isp", "desc"}) || msg["isp"] != 0 ||
      !msg["desc"].is_string()) {
    return "inner message is not {\"isp\":0,\"desc\":TEXT}";
  }
  // Set only once every check has passed, so a refused envelope leaves `desc` empty and out of the
  // log record.
  desc = msg["desc"];
  return "";
}

// Picks the answer and adds the verdict to `record`, which the caller logs afterwards. A request
// that is not a report skips the checks and is recorded as "ok".
http::response<http::string_body> answerFor(const http::request<http::string_body>& req,
                                            const Options& opt, ordered& record) {
  http::response<http::string_body> res;
  res.version(11);
  res.set(http::field::connection, "close");
  std::string reason, desc;
  // The target must match exactly, so the same path with a query is not taken for a report.
  bool report = req.method() == http::verb::post && req.target() == "/tunnel/route";
  if (report) {
    if (req[http::field::content_type] != "application/json") {
      reason = "Content-Type is not application/json";
    } else {
      reason = checkEnvelope(req.body(), opt, desc);
    }
  }
  record["verdict"] = reason.empty() ? "ok" : reason;
  if (!desc.empty()) record["desc"] = desc;
  if (!report) {
    // Where a redirect leads: a plain answer, so that a chain can end.
    res.result(http::status::ok);
    res.body() = opt.body.value_or("not a report");
  } else if (!reason.empty()) {
    res.result(http::status::bad_request);
    res.body() = ordered{{"code", 400}, {"msg", reason}}.dump();
  } else {
    // The status, body and location from the command line shape this branch; a failed check gets
    // 400 whatever they say.
    res.result(opt.status);
    std::string verdict = opt.rkey.empty() ? "accepted, unsigned" : "accepted, signature verified";
    res.body() = opt.body ? *opt.body : ordered{{"code", 0}, {"msg", verdict}}.dump();
    if (!opt.location.empty()) res.set(http::field::location, opt.location);
  }
  // Coding has to come before prepare_payload, which sets Content-Length from the body as it then
  // stands. The 400 answers are coded too.
  if (opt.gzip) {
    res.set(http::field::content_encoding, "gzip");
    res.body() = preflight::testkit::gzipped(res.body());
  }
  res.prepare_payload();
  return res;
}

void logRequest(const Options& opt, const ordered& record) {
  if (opt.log.empty()) return;
  // Opened for appending and closed again for each request, so the line is written out before the
  // answer goes. Request bytes that are not UTF-8 are replaced, because dump would otherwise throw
  // on them; the indent of -1 keeps the record on one line.
  std::ofstream(opt.log, std::ios::app)
      << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// The misbehaviours an agent can show, for hostile-agent tests.
void misbehave(tcp::socket& socket, const std::string& how) {
  boost::system::error_code ec;
  if (how == "silent") {
    // Requests are served one at a time, so nobody else is answered during this hour either.
    std::this_thread::sleep_for(std::chrono::hours(1));
  } else if (how == "drip") {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    net::write(socket, net::buffer(head), ec);
    // One byte a second against a promised length of 1000 takes nearly 17 minutes, yet the
    // connection is never idle for long.
    for (int i = 0; i < 1000 && !ec; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      net::write(socket, net::buffer("x", 1), ec);
    }
  } else if (how == "reset") {
    // Only 7 of the promised 1000 bytes are sent.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial";
    net::write(socket, net::buffer(head), ec);
    // With a linger time of zero, closing the socket sends a reset instead of an orderly end; the
    // close comes when the caller's socket is destroyed.
    socket.set_option(net::socket_base::linger(true, 0), ec);
  } else if (how == "stream") {
    // Never done, never idle: a byte of body behind each long chunk extension.
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    net::write(socket, net::buffer(head), ec);
    // Many chunks a write, so that the socket's buffer never runs dry.
    std::string chunks;
    // Each chunk takes 60007 bytes on the wire for one byte of body, so a write of about 1.9 MB
    // carries only 32 bytes of content.
    for (int i = 0; i < 32; ++i) chunks += "1;" + std::string(60000, 'e') + "\r\nx\r\n";
    while (!ec) net::write(socket, net::buffer(chunks), ec);
  } else if (how == "endless") {
    // With neither a length nor chunked coding the body runs until the connection closes, so the
    // client cannot tell how much is still to come.
    net::write(socket, net::buffer(std::string("HTTP/1.1 200 OK\r\n\r\n")), ec);
    std::string chunk(64 * 1024, 'x');
    while (!ec) net::write(socket, net::buffer(chunk), ec);
  }
}

void serveOne(tcp::socket& socket, const Options& opt) {
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(1 << 20);
  boost::system::error_code ec;
  http::read(socket, buffer, parser, ec);
  if (ec) return;
  const auto& req = parser.get();
  ordered record;
  record["method"] = std::string(req.method_string());
  record["target"] = std::string(req.target());
  record["headers"] = ordered::array();
  for (const auto& field : req) {
    record["headers"].push_back({std::string(field.name_string()), std::string(field.value())});
  }
  record["body"] = req.body();
  std::this_thread::sleep_for(std::chrono::milliseconds(opt.delayMs));
  if (!opt.misbehave.empty()) {
    logRequest(opt, record);
    misbehave(socket, opt.misbehave);
    return;
  }
  if (!opt.raw.empty()) {
    logRequest(opt, record);
    for (size_t at = 0; at < opt.raw.size() && !ec; at += 64 << 10) {
      if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opt.paceMs));
      net::write(socket,
                 net::buffer(opt.raw.data() + at, std::min<size_t>(64 << 10, opt.raw.size() - at)),
                 ec);
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
    return;
  }
  auto res = answerFor(req, opt, record);
  logRequest(opt, record);
  http::write(socket, res, ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  CLI::App app{"Test tunnel agent: verifies routed reports and answers as told."};
  app.add_option("--listen", opt.listen, "ADDRESS:PORT to listen on")->capture_default_str();
  app.add_option("--rkey", opt.rkey,
                 "read key that verifies signatures (none: sign must be empty)");
  app.add_option("--rkey-file", opt.rkeyFile, "file holding the read key");
  app.add_option("--sn", opt.sn, "serial number the reports must come from");
  app.add_option("--status", opt.status, "status of a sound report's answer")
      ->capture_default_str();
  app.add_option("--body", opt.body, "body of a sound report's answer");
  app.add_flag_callback(
      "--empty-body", [&] { opt.body = ""; }, "answer with an empty body");
  app.add_flag("--gzip", opt.gzip, "gzip-code every answer");
  app.add_option("--location", opt.location,
                 "Location field of a report's answer (with --status 30x); other requests get 200");
  app.add_option("--log", opt.log, "append each request to FILE as a JSON line");
  app.add_option("--ready-file", opt.readyFile, "create FILE once listening");
  app.add_option("--requests", opt.requests, "exit after this many requests (0: never)");
  std::string rawFile;
  app.add_option("--raw", rawFile, "answer every request with the bytes of FILE, verbatim");
  app.add_option("--delay", opt.delayMs, "wait this many milliseconds before each answer");
  app.add_option("--pace", opt.paceMs,
                 "wait this many milliseconds between the 64 KiB pieces of a --raw answer");
  app.add_option("--misbehave", opt.misbehave,
                 "answer badly: silent, drip, reset, stream or endless")
      ->check(CLI::IsMember({"silent", "drip", "reset", "stream", "endless"}));
  CLI11_PARSE(app, argc, argv);
  if (!rawFile.empty()) {
    std::ifstream in(rawFile, std::ios::binary);
    opt.raw.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (!opt.rkeyFile.empty()) {
    std::ifstream in(opt.rkeyFile);
    std::getline(in, opt.rkey);
  }

  net::io_context io;
  size_t colon = opt.listen.rfind(':');
  tcp::endpoint at(net::ip::make_address(opt.listen.substr(0, colon)),
                   static_cast<unsigned short>(std::stoi(opt.listen.substr(colon + 1))));
  tcp::acceptor acceptor(io, at);
  if (!opt.readyFile.empty()) std::ofstream(opt.readyFile) << acceptor.local_endpoint().port();
  std::cout << "agent-sim listening on " << opt.listen << std::endl;
  for (int served = 0; opt.requests == 0 || served < opt.requests; ++served) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    serveOne(socket, opt);
  }
  return 0;
}
