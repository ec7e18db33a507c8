/*
 * Inflates gzip data piece by piece through zlib into the caller's string, bounded by a byte
 * limit. The stream's position lives in State between calls, so input may stop anywhere and only
 * finish() tells a complete stream from a cut one.
 */
#include "agent_proxy/gzip.h"

#include <zlib.h>

#include <algorithm>

namespace preflight {

void makeRoom(std::string& out, size_t more, size_t limit) {
  size_t need = out.size() + more;
  if (need <= out.capacity() || need <= kSmallAnswer) return;
  // Reserved once so that later appends need not move the bytes: a limit of 8388608 gives 8392704.
  out.reserve(std::max(need, limit) + kAnswerRoom);
}

struct GzipDecoder::State {
  z_stream zs{};
  bool ok = false;
  bool atMemberEnd = false;  // nothing fed yet counts as inside a member
};

GzipDecoder::GzipDecoder(size_t limit) : state_(std::make_unique<State>()), limit_(limit) {
  // Adding 16 makes zlib accept only a gzip header and trailer, not zlib-wrapped or raw deflate
  // data.
  state_->ok = inflateInit2(&state_->zs, 16 + MAX_WBITS) == Z_OK;
}

GzipDecoder::~GzipDecoder() {
  if (state_->ok) inflateEnd(&state_->zs);
}

Error GzipDecoder::feed(std::string_view coded, std::string& out) {
  if (!state_->ok) return Error("gzip: cannot initialise decoder");
  z_stream& zs = state_->zs;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  zs.avail_in = static_cast<uInt>(coded.size());
  char chunk[16 * 1024];
  for (;;) {
    if (state_->atMemberEnd) {
      if (zs.avail_in == 0) return {};
      inflateReset(&zs);  // another member follows
      state_->atMemberEnd = false;
    }
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = sizeof chunk - zs.avail_out;
    // Tested before the append, so `out` stays within the limit; it must also arrive so, or the
    // unsigned subtraction wraps.
    if (produced > limit_ - out.size()) {
      return Error("gzip: decoded body exceeds " + std::to_string(limit_) + " bytes");
    }
    makeRoom(out, produced, limit_);
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) {
      state_->atMemberEnd = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Error(std::string("gzip: ") + (zs.msg ? zs.msg : "invalid data"));
    } else if (zs.avail_in == 0 && zs.avail_out != 0) {
      // A full chunk may leave output inside zlib, so another pass follows; Z_BUF_ERROR then only
      // means nothing was left.
      return {};  // all input taken, no output pending
    }
  }
}

Error GzipDecoder::finish() const {
  return state_->atMemberEnd ? Error() : Error("gzip: unexpected EOF");
}

Decoded gunzip(std::string_view coded, size_t limit) {
  GzipDecoder decoder(limit);
  Decoded d;
  d.err = decoder.feed(coded, d.data);
  if (!d.err) d.err = decoder.finish();
  if (d.err) d.data.clear();
  return d;
}

}  // namespace preflight
