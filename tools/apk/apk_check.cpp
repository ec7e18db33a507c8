// apk-check: reads the packages and the index apk-pack writes, as OpenWrt's
// apk will, with code of its own (only the numbers of adb.h are shared), and
// says the first fault in one line on standard error (exit 1).
//   apk-check package FILE [--extract DIR]
//     the container, the blocks, every value's encoding, the schema, the
//     package's hash, the paths and the DATA blocks in their order, each
//     file's SHA-256 and the installed size; prints the package's name,
//     version and arch, then each file with its mode and size; --extract
//     writes the files under DIR.
//   apk-check index FILE --key PUB.pem
//     the index's signature by that key and, for each package it lists, the
//     package NAME-VERSION.apk beside it: checked as above, its size, the
//     hash of its ADB payload and its info as the index holds them; and no
//     package beside it left out.
#include <fcntl.h>
#include <sha2.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "adb.h"
#include "base/error.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using preflight::Error;

std::string readAll(const std::string& path, Error& e) {
  std::ifstream in(path, std::ios::binary);
  if (!in) e = Error("cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string digest256(std::string_view b) {
  SHA2_CTX c;
  SHA256Init(&c);
  SHA256Update(&c, reinterpret_cast<const uint8_t*>(b.data()), b.size());
  std::string d(32, '\0');
  SHA256Final(reinterpret_cast<uint8_t*>(d.data()), &c);
  return d;
}
std::string digest512(std::string_view b) {
  SHA2_CTX c;
  SHA512Init(&c);
  SHA512Update(&c, reinterpret_cast<const uint8_t*>(b.data()), b.size());
  std::string d(64, '\0');
  SHA512Final(reinterpret_cast<uint8_t*>(d.data()), &c);
  return d;
}

uint64_t le(std::string_view s, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t(uint8_t(s[at + i])) << (8 * i);
  return v;
}

// --- the container and its blocks ---

struct Blocks {
  std::string stream;
  std::string payload;  // the ADB block's
  std::vector<std::string> sigs;
  std::vector<std::string> data;
};

Error inflateRaw(std::string_view in, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return Error("inflate failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  char chunk[1 << 16];
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  size_t left = z.avail_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return Error("a broken deflate stream");
  if (left != 0) return Error("bytes after the deflate stream");
  return Error();
}

Error readBlocks(const std::string& raw, const char* schema, Blocks& b) {
  if (raw.size() >= 2 && uint8_t(raw[0]) == 0x1f && uint8_t(raw[1]) == 0x8b)
    return Error("a v2 package (a gzip'd tar), not ADB");
  if (raw.compare(0, 4, adb::kDeflated) == 0) {
    if (Error e = inflateRaw(std::string_view(raw).substr(4), b.stream)) return e;
  } else if (raw.compare(0, 4, adb::kMagic) == 0) {
    b.stream = raw;
  } else {
    return Error("not an ADB file");
  }
  const std::string& s = b.stream;
  if (s.size() < 8 || s.compare(0, 4, adb::kMagic) != 0) return Error("no ADB stream");
  if (s.compare(4, 4, schema) != 0)
    return Error("schema '" + s.substr(4, 4) + "', not '" + schema + "'");
  size_t pos = 8;
  int last = -1;
  while (pos < s.size()) {
    if (s.size() - pos < 4) return Error("a block cut short");
    uint32_t tag = static_cast<uint32_t>(le(s, pos, 4));
    uint32_t type = tag >> adb::kBlockShift, size = tag & ((1u << adb::kBlockShift) - 1);
    size_t padded = (size + adb::kBlockAlign - 1) / adb::kBlockAlign * adb::kBlockAlign;
    if (size < 4 || s.size() - pos < padded) return Error("a block past the end of the stream");
    if (s.find_first_not_of('\0', pos + size) < pos + padded)
      return Error("a block's padding is not zero");
    std::string payload = s.substr(pos + 4, size - 4);
    if (type == adb::kAdbBlock && last == -1) {
      b.payload = payload;
    } else if (type == adb::kSigBlock && last >= 0 && last <= int(adb::kSigBlock)) {
      b.sigs.push_back(payload);
    } else if (type == adb::kDataBlock && last >= 0) {
      b.data.push_back(payload);
    } else {
      return Error("block of type " + std::to_string(type) + " out of place");
    }
    last = static_cast<int>(type);
    pos += padded;
  }
  if (last < 0) return Error("no ADB block");
  return Error();
}

// --- values ---

struct Node {
  uint32_t type = adb::kSpecial;
  uint64_t num = 0;  // an integer, or null 0, true 1, false 2
  std::string bytes;
  std::vector<Node> slots;  // slots[i]: field or item i + 1
  size_t where = 0;         // a blob's bytes in the payload
  bool null() const { return type == adb::kSpecial && num == 0; }
  const Node& at(uint32_t field) const {
    static const Node none;
    return field <= slots.size() ? slots[field - 1] : none;
  }
  bool operator==(const Node& o) const {
    return type == o.type && num == o.num && bytes == o.bytes && slots == o.slots;
  }
};

// Value V of PAYLOAD, every offset inside it and aligned as written, in the
// smallest encoding that holds it. Slots may point at one value many times:
// BUDGET bounds the values read, so that a small payload cannot make the
// tree it describes huge.
Error decode(const std::string& p, uint32_t v, Node& n, size_t& budget, int depth = 0) {
  uint32_t type = v >> adb::kTypeShift, at = v & adb::kValueMask;
  if (budget-- == 0) return Error("more values than a package holds");
  n.type = type;
  auto room = [&](size_t align, size_t size) {
    return at % align == 0 && at >= adb::kAdbHeaderSize && at <= p.size() && p.size() - at >= size;
  };
  switch (type) {
    case adb::kSpecial:
      if (at > 2) return Error("a special value " + std::to_string(at));
      n.num = at;
      return Error();
    case adb::kInt:
      n.num = at;
      return Error();
    case adb::kInt32:
    case adb::kInt64: {
      int size = type == adb::kInt32 ? 4 : 8;
      if (!room(4, size)) return Error("an integer outside the payload or unaligned");
      n.num = le(p, at, size);
      if (n.num <= (type == adb::kInt32 ? adb::kValueMask : UINT32_MAX))
        return Error("an integer in a wider encoding than it needs");
      n.type = adb::kInt;
      return Error();
    }
    case adb::kBlob8:
    case adb::kBlob16:
    case adb::kBlob32: {
      int size = type == adb::kBlob8 ? 1 : type == adb::kBlob16 ? 2 : 4;
      if (!room(size, size)) return Error("a blob's length outside the payload or unaligned");
      uint64_t len = le(p, at, size);
      if (p.size() - at - size < len) return Error("a blob past the end of the payload");
      if (size > 1 && len < (size == 2 ? 0x100u : 0x10000u))
        return Error("a blob's length in a wider field than it needs");
      n.bytes = p.substr(at + size, len);
      n.where = at + size;
      n.type = adb::kBlob8;
      return Error();
    }
    case adb::kArray:
    case adb::kObject: {
      if (depth > 8) return Error("values nested too deep");
      if (!room(4, 4)) return Error("a set of slots outside the payload or unaligned");
      uint64_t count = le(p, at, 4);
      if (count < 2) return Error("an empty set of slots, not a null");
      if ((p.size() - at) / 4 < count) return Error("slots past the end of the payload");
      n.slots.resize(count - 1);
      for (uint32_t i = 1; i < count; ++i)
        if (Error e = decode(p, static_cast<uint32_t>(le(p, at + 4 * i, 4)), n.slots[i - 1], budget,
                             depth + 1))
          return e;
      if (n.slots.back().null()) return Error("a trailing null slot");
      return Error();
    }
    default:
      return Error("a value of type " + std::to_string(type));
  }
}

Error decodeRoot(const std::string& p, Node& root) {
  if (p.size() < adb::kAdbHeaderSize) return Error("an ADB payload cut short");
  if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 0)
    return Error("an ADB header of another version");
  size_t budget = 1 << 20;
  return decode(p, static_cast<uint32_t>(le(p, 4, 4)), root, budget);
}

// --- the schema ---

bool isObject(const Node& n) {
  return n.type == adb::kObject;
}
bool isArray(const Node& n) {
  return n.type == adb::kArray;
}
bool isBlob(const Node& n) {
  return n.type == adb::kBlob8;
}
bool isInt(const Node& n) {
  return n.type == adb::kInt;
}

// An object that is null or holds at most LAST fields.
Error fields(const Node& n, uint32_t last, const std::string& what) {
  if (n.null()) return Error();
  if (!isObject(n)) return Error(what + " is not an object");
  if (n.slots.size() > last) return Error(what + " has a field " + std::to_string(n.slots.size()));
  return Error();
}

Error checkAcl(const Node& a, const std::string& what) {
  if (Error e = fields(a, adb::acl::kXattrs, what + ": acl")) return e;
  if (!isInt(a.at(adb::acl::kMode)) || a.at(adb::acl::kMode).num > 07777)
    return Error(what + ": no mode");
  if (!isBlob(a.at(adb::acl::kUser)) || !isBlob(a.at(adb::acl::kGroup)))
    return Error(what + ": no owner");
  return Error();
}

struct Info {
  std::string name, version, arch;
  uint64_t installed = 0;
};

Error checkInfo(const Node& n, Info& info) {
  if (Error e = fields(n, adb::info::kLast, "info")) return e;
  if (n.null()) return Error("no info");
  for (uint32_t f : {adb::info::kName, adb::info::kVersion, adb::info::kArch,
                     adb::info::kDescription, adb::info::kLicense})
    if (!isBlob(n.at(f)) || n.at(f).bytes.empty())
      return Error("info field " + std::to_string(f) + " missing");
  info.name = n.at(adb::info::kName).bytes;
  info.version = n.at(adb::info::kVersion).bytes;
  info.arch = n.at(adb::info::kArch).bytes;
  static const std::regex version("[0-9]+(\\.[0-9]+)*-r[0-9]+");
  if (!std::regex_match(info.version, version))
    return Error("version '" + info.version + "' is not of the form 0.1.0-r1");
  if (info.arch == "noarch" || info.arch == "all")
    return Error("arch " + info.arch + ": a device of any CPU would install this binary");
  static const std::regex name("[A-Za-z0-9][A-Za-z0-9_.+-]*");
  if (!std::regex_match(info.arch, name) || !std::regex_match(info.name, name))
    return Error("name or arch that a file name or a feed line would split");
  if (!isInt(n.at(adb::info::kInstalledSize))) return Error("no installed-size");
  info.installed = n.at(adb::info::kInstalledSize).num;
  return Error();
}

struct Listed {
  uint32_t path, file;
  std::string name;  // "usr/bin/preflight"
  uint64_t size, mode;
  std::string sha;
};

bool badPath(const std::string& p) {
  if (p.empty() || p.front() == '/' || p.back() == '/') return true;
  std::stringstream s(p);
  std::string part;
  while (std::getline(s, part, '/'))
    if (part.empty() || part == "." || part == "..") return true;
  return false;
}

// The paths: directories in sorted order, each after its parent; files in
// sorted order in each; every file regular, with its size and SHA-256.
Error checkPaths(const Node& n, std::vector<Listed>& files,
                 std::vector<std::pair<std::string, uint64_t>>& dirs) {
  if (n.null()) return Error();
  if (!isArray(n)) return Error("paths is not an array");
  std::set<std::string> seen{""};
  std::string prev;
  for (uint32_t p = 0; p < n.slots.size(); ++p) {
    const Node& d = n.slots[p];
    if (Error e = fields(d, adb::path::kFiles, "a path")) return e;
    std::string name = isBlob(d.at(adb::path::kName)) ? d.at(adb::path::kName).bytes : "";
    if (p > 0 && name <= prev) return Error("path '" + name + "' not in sorted order");
    if (!name.empty() && badPath(name)) return Error("path '" + name + "' is no relative path");
    std::string parent = fs::path(name).parent_path().string();
    if (!seen.count(parent)) return Error("path '" + name + "' before its parent");
    seen.insert(name), prev = name;
    if (Error e = checkAcl(d.at(adb::path::kAcl), "path '" + name + "'")) return e;
    dirs.emplace_back(name, d.at(adb::path::kAcl).at(adb::acl::kMode).num);
    const Node& list = d.at(adb::path::kFiles);
    if (list.null()) continue;
    if (!isArray(list)) return Error("path '" + name + "': files is not an array");
    std::string prevFile;
    for (uint32_t f = 0; f < list.slots.size(); ++f) {
      const Node& file = list.slots[f];
      if (Error e = fields(file, adb::file::kTarget, "a file")) return e;
      std::string fname = file.at(adb::file::kName).bytes, full = name + "/" + fname;
      if (!isBlob(file.at(adb::file::kName)) || fname.empty() || fname.find('/') != fname.npos ||
          fname == "." || fname == "..")
        return Error("path '" + name + "': a file without a plain name");
      if (f > 0 && fname <= prevFile) return Error(full + ": not in sorted order");
      prevFile = fname;
      if (!file.at(adb::file::kTarget).null()) return Error(full + ": not a regular file");
      if (Error e = checkAcl(file.at(adb::file::kAcl), full)) return e;
      if (!isInt(file.at(adb::file::kSize))) return Error(full + ": no size");
      if (!isBlob(file.at(adb::file::kHashes)) || file.at(adb::file::kHashes).bytes.size() != 32)
        return Error(full + ": no SHA-256");
      files.push_back({p + 1, f + 1, full, file.at(adb::file::kSize).num,
                       file.at(adb::file::kAcl).at(adb::acl::kMode).num,
                       file.at(adb::file::kHashes).bytes});
    }
  }
  return Error();
}

struct Package {
  Blocks blocks;
  Node root;
  Info info;
  std::vector<Listed> files;
  std::vector<std::pair<std::string, uint64_t>> dirs;
};

// Each DATA block the next non-empty file's, its bytes those the file's
// hash and size say.
Error checkData(Package& pkg) {
  size_t next = 0;
  for (const std::string& d : pkg.blocks.data) {
    while (next < pkg.files.size() && pkg.files[next].size == 0) ++next;
    if (d.size() < 8) return Error("a DATA block cut short");
    uint64_t p = le(d, 0, 4), f = le(d, 4, 4);
    if (next == pkg.files.size() || p != pkg.files[next].path || f != pkg.files[next].file)
      return Error("DATA of path " + std::to_string(p) + " file " + std::to_string(f) +
                   " out of order" +
                   (next < pkg.files.size() ? ": " + pkg.files[next].name + " comes next" : ""));
    const Listed& l = pkg.files[next++];
    if (d.size() - 8 != l.size) return Error(l.name + ": DATA not of the file's size");
    if (digest256(std::string_view(d).substr(8)) != l.sha)
      return Error(l.name + ": bytes that do not match its SHA-256");
  }
  while (next < pkg.files.size() && pkg.files[next].size == 0) ++next;
  if (next < pkg.files.size()) return Error(pkg.files[next].name + ": no DATA");
  return Error();
}

Error checkPackage(const std::string& path, Package& pkg) {
  Error e;
  std::string raw = readAll(path, e);
  if (!e) e = readBlocks(raw, adb::kPackageSchema, pkg.blocks);
  if (!e) e = decodeRoot(pkg.blocks.payload, pkg.root);
  if (!e) e = fields(pkg.root, adb::package::kReplacesPriority, "the package");
  if (e) return e;
  if (!pkg.blocks.sigs.empty()) return Error("a signed package: the index is what is signed");
  if (Error e = checkInfo(pkg.root.at(adb::package::kInfo), pkg.info)) return e;
  const Node& hash = pkg.root.at(adb::package::kInfo).at(adb::info::kHashes);
  std::string zeroed = pkg.blocks.payload;
  if (!isBlob(hash) || hash.bytes.size() != adb::info::kPackageHashSize)
    return Error("no package hash");
  zeroed.replace(hash.where, hash.bytes.size(), std::string(hash.bytes.size(), '\0'));
  if (digest256(zeroed).substr(0, adb::info::kPackageHashSize) != hash.bytes)
    return Error("the package hash is not that of its ADB payload");
  if (Error e = checkPaths(pkg.root.at(adb::package::kPaths), pkg.files, pkg.dirs)) return e;
  uint64_t sum = 0;
  for (const Listed& l : pkg.files) sum += l.size;
  if (sum != pkg.info.installed)
    return Error("installed-size " + std::to_string(pkg.info.installed) +
                 " is not the regular files' size in bytes, " + std::to_string(sum));
  return checkData(pkg);
}

Error extract(const Package& pkg, const fs::path& dir) {
  std::error_code ec;
  for (const auto& [name, mode] : pkg.dirs) {
    fs::create_directories(dir / name, ec);
    fs::permissions(dir / name, fs::perms(mode), ec);
  }
  size_t d = 0;
  for (const Listed& l : pkg.files) {
    std::ofstream out(dir / l.name, std::ios::binary | std::ios::trunc);
    if (l.size > 0) {
      const std::string& block = pkg.blocks.data[d++];
      out.write(block.data() + 8, static_cast<std::streamsize>(block.size() - 8));
    }
    out.close();
    fs::permissions(dir / l.name, fs::perms(l.mode), ec);
    if (!out || ec) return Error("cannot write " + (dir / l.name).string());
  }
  return Error();
}

// --- the index ---

Error run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // Its words ("Verified OK") are not ours to print: the verdict is its status.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return Error("cannot start " + argv[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Error(argv[0] + " failed");
  return Error();
}

// The id of the public key PEM: of its point, the DER's last 65 bytes.
Error keyId(const std::string& pem, const std::string& work, std::string& id) {
  if (Error e = run(
          {"openssl", "pkey", "-pubin", "-in", pem, "-outform", "DER", "-out", work + "/key.der"}))
    return Error(pem + ": not a public key");
  Error e;
  std::string der = readAll(work + "/key.der", e);
  // SEQUENCE { SEQUENCE { ecPublicKey, prime256v1 }, BIT STRING 04 X Y }
  if (e || der.size() != 91 || der.compare(0, 4, "\x30\x59\x30\x13", 4) != 0 ||
      uint8_t(der[26]) != 4)
    return Error(pem + ": not a P-256 key");
  id = digest512(std::string_view(der).substr(26)).substr(0, adb::kKeyIdSize);
  return Error();
}

Error checkSignature(const Blocks& b, const std::string& pem) {
  char dir[] = "/tmp/apk-check.XXXXXX";
  if (!mkdtemp(dir)) return Error("mkdtemp failed");
  std::string work = dir, id;
  Error e = keyId(pem, work, id);
  bool verified = false, ours = false;
  for (const std::string& sig : b.sigs) {
    if (e || verified) break;
    if (sig.size() <= adb::kSigHeaderSize || sig[0] != adb::kSigVersion ||
        sig[1] != adb::kSigSha512 || sig.compare(2, adb::kKeyIdSize, id) != 0)
      continue;
    ours = true;
    std::ofstream(work + "/msg", std::ios::binary)
        << adb::kIndexSchema << sig.substr(0, adb::kSigHeaderSize) << digest512(b.payload);
    std::ofstream(work + "/sig", std::ios::binary) << sig.substr(adb::kSigHeaderSize);
    verified = !run(
        {"openssl", "dgst", "-sha512", "-verify", pem, "-signature", work + "/sig", work + "/msg"});
  }
  fs::remove_all(work);
  if (e) return e;
  if (!ours) return Error("not signed by the key " + fs::path(pem).filename().string());
  if (!verified) return Error("a signature that does not verify with its key");
  return Error();
}

Error checkEntry(const Node& entry, const fs::path& dir, std::set<std::string>& named) {
  Info info;
  if (Error e = checkInfo(entry, info)) return e;
  std::string file = info.name + "-" + info.version + ".apk";
  if (!named.insert(file).second) return Error(file + ": listed twice");
  Package pkg;
  if (Error e = checkPackage((dir / file).string(), pkg)) return Error(file + ": " + e.text());
  if (pkg.info.arch != info.arch)
    return Error(file + ": arch " + pkg.info.arch + ", listed " + info.arch);
  if (entry.at(adb::info::kHashes).bytes != digest256(pkg.blocks.payload))
    return Error(file + ": the index's hash is not that of the package");
  const Node& size = entry.at(adb::info::kFileSize);
  if (!isInt(size) || size.num != fs::file_size(dir / file))
    return Error(file + ": file-size " + std::to_string(size.num) + ", the file's is " +
                 std::to_string(fs::file_size(dir / file)));
  Node listed = entry, own = pkg.root.at(adb::package::kInfo);
  for (Node* n : {&listed, &own}) {
    n->slots.resize(adb::info::kLast);
    n->slots[adb::info::kHashes - 1] = Node{};
    n->slots[adb::info::kFileSize - 1] = Node{};
  }
  if (listed != own) return Error(file + ": the index's info is not the package's");
  return Error();
}

Error checkIndex(const std::string& path, const std::string& pem) {
  Error e;
  Blocks b;
  Node root;
  std::string raw = readAll(path, e);
  if (!e) e = readBlocks(raw, adb::kIndexSchema, b);
  if (!e && !b.data.empty()) e = Error("DATA in an index");
  if (!e) e = checkSignature(b, pem);
  if (!e) e = decodeRoot(b.payload, root);
  if (!e) e = fields(root, adb::index::kPkgnameSpec, "the index");
  if (e) return e;
  if (!root.at(adb::index::kPkgnameSpec).null())
    return Error("a file-name template for packages: they are looked for as NAME-VERSION.apk");
  const Node& list = root.at(adb::index::kPackages);
  if (!isArray(list)) return Error("no packages");
  fs::path dir = fs::path(path).parent_path();
  std::set<std::string> named;
  std::pair<std::string, std::string> prev;
  for (const Node& entry : list.slots) {
    std::pair<std::string, std::string> key{entry.at(adb::info::kName).bytes,
                                            entry.at(adb::info::kVersion).bytes};
    if (key < prev) return Error("packages not sorted by name and version");
    prev = key;
    if (Error e = checkEntry(entry, dir, named)) return e;
  }
  for (const auto& f : fs::directory_iterator(dir.empty() ? "." : dir))
    if (f.path().extension() == ".apk" && !named.count(f.path().filename().string()))
      return Error(f.path().filename().string() + ": not in the index");
  return Error();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"checks the packages and the index of OpenWrt's apk"};
  app.require_subcommand(1);
  std::string file, into, key;
  auto* pkg = app.add_subcommand("package", "checks one package");
  pkg->add_option("file", file)->required();
  pkg->add_option("--extract", into, "writes its files under this directory");
  auto* idx = app.add_subcommand("index", "checks an index and the packages beside it");
  idx->add_option("file", file)->required();
  idx->add_option("--key", key, "the public key, PEM")->required();
  CLI11_PARSE(app, argc, argv);

  Error e;
  if (*pkg) {
    Package p;
    e = checkPackage(file, p);
    if (!e && !into.empty()) e = extract(p, into);
    if (!e) {
      std::cout << p.info.name << " " << p.info.version << " " << p.info.arch << "\n";
      for (const Listed& l : p.files)
        std::cout << l.name << " " << std::oct << l.mode << std::dec << " " << l.size << "\n";
    }
  } else {
    e = checkIndex(file, key);
  }
  if (e) std::cerr << fs::path(file).filename().string() << ": " << e.text() << "\n";
  return e ? 1 : 0;
}
