#include "agent_proxy/gzip.h"

#include <zlib.h>

namespace preflight {

namespace {

class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  Decoded run(std::string_view in, size_t limit) {
    if (!ok_) return {{}, Error("gzip: cannot initialise decoder")};
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char chunk[16 * 1024];
    for (;;) {
      zs_.next_out = reinterpret_cast<Bytef*>(chunk);
      zs_.avail_out = sizeof chunk;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      size_t produced = sizeof chunk - zs_.avail_out;
      if (produced > limit - out.size()) {
        return {{}, Error("gzip: decoded body exceeds " + std::to_string(limit) + " bytes")};
      }
      out.append(chunk, produced);
      if (rc == Z_STREAM_END) {
        if (zs_.avail_in == 0) return {std::move(out), {}};
        inflateReset(&zs_);  // another member follows
      } else if (rc == Z_BUF_ERROR && zs_.avail_in == 0) {
        return {{}, Error("gzip: unexpected EOF")};
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return {{}, Error(std::string("gzip: ") + (zs_.msg ? zs_.msg : "invalid data"))};
      }
    }
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

}  // namespace

Decoded gunzip(std::string_view coded, size_t limit) {
  if (coded.empty()) return {{}, Error("gzip: unexpected EOF")};
  return Inflater().run(coded, limit);
}

}  // namespace preflight
