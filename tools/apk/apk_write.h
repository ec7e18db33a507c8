// The writer's side of the package format: an ADB payload built value by
// value, the stream of blocks around it, and the raw deflate of that stream.
// The checker (apk_check.cpp) reads all of it with code of its own.
#pragma once

#include <sha2.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb.h"

namespace apkw {

inline void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
inline void setU32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

inline std::string sha256(std::string_view bytes) {
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  SHA256Update(&ctx, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256Final(reinterpret_cast<uint8_t*>(digest.data()), &ctx);
  return digest;
}
inline std::string sha512(std::string_view bytes) {
  SHA2_CTX ctx;
  SHA512Init(&ctx);
  SHA512Update(&ctx, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::string digest(SHA512_DIGEST_LENGTH, '\0');
  SHA512Final(reinterpret_cast<uint8_t*>(digest.data()), &ctx);
  return digest;
}

// An ADB payload: the header, then each value appended before the object
// that points at it. Offsets are of the payload, the header included.
class Builder {
 public:
  Builder() : buf_(adb::kAdbHeaderSize, '\0') {}

  static uint32_t null() { return 0; }
  uint32_t integer(uint64_t v) {
    if (v <= adb::kValueMask) return (adb::kInt << adb::kTypeShift) | static_cast<uint32_t>(v);
    align(4);
    uint32_t at = offset();
    if (v <= UINT32_MAX) {
      putU32(buf_, static_cast<uint32_t>(v));
      return (adb::kInt32 << adb::kTypeShift) | at;
    }
    putU32(buf_, static_cast<uint32_t>(v));
    putU32(buf_, static_cast<uint32_t>(v >> 32));
    return (adb::kInt64 << adb::kTypeShift) | at;
  }
  // The length in the smallest field that holds it, the bytes after it.
  uint32_t blob(std::string_view bytes) {
    uint32_t at;
    adb::Type type;
    if (bytes.size() < 0x100) {
      at = offset(), type = adb::kBlob8;
      buf_.push_back(static_cast<char>(bytes.size()));
    } else if (bytes.size() < 0x10000) {
      align(2), at = offset(), type = adb::kBlob16;
      buf_.push_back(static_cast<char>(bytes.size()));
      buf_.push_back(static_cast<char>(bytes.size() >> 8));
    } else {
      align(4), at = offset(), type = adb::kBlob32;
      putU32(buf_, static_cast<uint32_t>(bytes.size()));
    }
    last_blob_ = buf_.size();
    buf_.append(bytes);
    return (type << adb::kTypeShift) | at;
  }
  // Where the bytes of the last blob begin, to fill them in later.
  size_t lastBlobBytes() const { return last_blob_; }
  uint32_t array(std::vector<uint32_t> items) { return slots(adb::kArray, std::move(items)); }
  // slots[i] is field i + 1.
  uint32_t object(std::vector<uint32_t> fields) { return slots(adb::kObject, std::move(fields)); }

  std::string finish(uint32_t root) {
    setU32(buf_, 4, root);  // compat and version 0, reserved 0
    return std::move(buf_);
  }

 private:
  uint32_t offset() const { return static_cast<uint32_t>(buf_.size()); }
  void align(size_t n) { buf_.resize((buf_.size() + n - 1) / n * n, '\0'); }
  // Trailing nulls are left out, and a set of none is itself a null.
  uint32_t slots(adb::Type type, std::vector<uint32_t> items) {
    while (!items.empty() && items.back() == 0) items.pop_back();
    if (items.empty()) return null();
    align(4);
    uint32_t at = offset();
    putU32(buf_, static_cast<uint32_t>(items.size() + 1));
    for (uint32_t v : items) putU32(buf_, v);
    return (type << adb::kTypeShift) | at;
  }

  std::string buf_;
  size_t last_blob_ = 0;
};

// One block: tag, payload, zeros to the next multiple of 8.
inline void appendBlock(std::string& stream, adb::Block type, std::string_view payload) {
  uint32_t size = static_cast<uint32_t>(4 + payload.size());
  putU32(stream, (static_cast<uint32_t>(type) << adb::kBlockShift) | size);
  stream.append(payload);
  stream.resize((stream.size() + adb::kBlockAlign - 1) / adb::kBlockAlign * adb::kBlockAlign, '\0');
}

inline std::string streamHead(const char* schema) {
  return std::string(adb::kMagic) + schema;
}

// The stream as a raw deflate (no zlib header) after the compressed magic:
// the same bytes for the same stream, whatever the run.
inline std::optional<std::string> deflated(std::string_view stream) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  std::string out(adb::kDeflated);
  size_t head = out.size();
  out.resize(head + deflateBound(&z, stream.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data() + head);
  z.avail_out = static_cast<uInt>(out.size() - head);
  int rc = deflate(&z, Z_FINISH);
  out.resize(head + z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace apkw

namespace apkw {

// A stream of ours back from its compressed form: for the index, which
// lists each package's payload, and for the tool that spoils packages.
inline std::optional<std::string> inflated(std::string_view file) {
  if (file.substr(0, 4) != adb::kDeflated) return std::nullopt;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + 4));
  z.avail_in = static_cast<uInt>(file.size() - 4);
  std::string stream;
  char chunk[65536];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    stream.append(chunk, sizeof chunk - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return stream;
}

inline uint32_t u32at(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(s.at(at + i))) << (8 * i);
  return v;
}

// The blocks of STREAM after its magic and schema, as (type, payload).
inline std::vector<std::pair<adb::Block, std::string>> blocks(std::string_view stream) {
  std::vector<std::pair<adb::Block, std::string>> out;
  for (size_t pos = 8; pos + 4 <= stream.size();) {
    uint32_t tag = u32at(stream, pos), size = tag & ((1u << adb::kBlockShift) - 1);
    if (size < 4 || pos + size > stream.size()) break;
    out.emplace_back(adb::Block(tag >> adb::kBlockShift),
                     std::string(stream.substr(pos + 4, size - 4)));
    pos += (size + adb::kBlockAlign - 1) / adb::kBlockAlign * adb::kBlockAlign;
  }
  return out;
}

}  // namespace apkw
