// apk-pack: writes the packages and the signed index that OpenWrt's apk
// installs from, with no apk of its own (scripts/lib/apk drives it).
//   apk-pack package --root DIR --out FILE.apk --name N --version V --arch A ...
//     every directory and regular file under DIR, owned by root, with their
//     modes, dated --mtime, in sorted order, so the same tree gives the same
//     bytes.
//   apk-pack index --key KEY.pem --out packages.adb PKG.apk...
//     each package's info with its file size and the SHA-256 of its ADB
//     payload, signed with the P-256 key KEY (by openssl).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <tuple>

#include "apk_write.h"
#include "base/error.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using preflight::Error;

Error readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return Error();
}
Error writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return out ? Error() : Error("cannot write " + path);
}

// The program ARGV[0] run to its end; its status 0 or an error.
Error run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return Error("cannot start " + argv[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Error(argv[0] + " " + argv[1] + " failed");
  return Error();
}

struct Meta {
  std::string name, version, arch, description, license, origin, maintainer, url;
  uint64_t mtime = 0;
};

struct File {
  std::string name, bytes;
  uint32_t mode;
};
struct Dir {
  std::string name;  // relative to the root, "usr/bin"
  uint32_t mode;
  std::vector<File> files;
};

uint32_t permissions(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The tree under ROOT: its directories sorted by path (parents first), each
// one's files sorted by name; anything but a directory or a regular file is
// refused.
Error readTree(const fs::path& root, std::vector<Dir>& dirs) {
  std::map<std::string, Dir> byName;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) return Error(rel + ": a symbolic link");
    if (it->is_directory()) {
      byName[rel].name = rel, byName[rel].mode = permissions(it->path());
    } else if (it->is_regular_file()) {
      File f{it->path().filename().string(), "", permissions(it->path())};
      if (Error e = readFile(it->path().string(), f.bytes)) return e;
      std::string parent = fs::path(rel).parent_path().string();
      if (parent.empty()) return Error(rel + ": a file at the root");
      byName[parent].files.push_back(std::move(f));
    } else {
      return Error(rel + ": neither a directory nor a regular file");
    }
  }
  if (ec) return Error(root.string() + ": " + ec.message());
  for (auto& [name, dir] : byName) {
    std::sort(dir.files.begin(), dir.files.end(),
              [](const File& a, const File& b) { return a.name < b.name; });
    dirs.push_back(std::move(dir));
  }
  return Error();
}

uint32_t acl(apkw::Builder& b, uint32_t mode) {
  return b.object({b.integer(mode), b.blob("root"), b.blob("root")});
}

uint32_t paths(apkw::Builder& b, const std::vector<Dir>& dirs, uint64_t mtime) {
  std::vector<uint32_t> items;
  for (const Dir& d : dirs) {
    std::vector<uint32_t> files;
    for (const File& f : d.files) {
      std::vector<uint32_t> v(adb::file::kHashes, 0);
      v[adb::file::kName - 1] = b.blob(f.name);
      v[adb::file::kAcl - 1] = acl(b, f.mode);
      v[adb::file::kSize - 1] = b.integer(f.bytes.size());
      v[adb::file::kMtime - 1] = b.integer(mtime);
      v[adb::file::kHashes - 1] = b.blob(apkw::sha256(f.bytes));
      files.push_back(b.object(v));
    }
    items.push_back(b.object({b.blob(d.name), acl(b, d.mode), b.array(files)}));
  }
  return b.array(items);
}

int package(const fs::path& root, const Meta& m, const std::string& out) {
  std::vector<Dir> dirs;
  if (Error e = readTree(root, dirs)) {
    std::cerr << "apk-pack: " << e.text() << "\n";
    return 1;
  }
  uint64_t installed = 0;
  for (const Dir& d : dirs)
    for (const File& f : d.files) installed += f.bytes.size();

  apkw::Builder b;
  uint32_t pathList = paths(b, dirs, m.mtime);
  std::vector<uint32_t> info(adb::info::kInstalledSize, 0);
  auto text = [&](uint32_t field, const std::string& s) {
    if (!s.empty()) info[field - 1] = b.blob(s);
  };
  text(adb::info::kName, m.name);
  text(adb::info::kVersion, m.version);
  info[adb::info::kHashes - 1] = b.blob(std::string(adb::info::kPackageHashSize, '\0'));
  size_t hashAt = b.lastBlobBytes();
  text(adb::info::kDescription, m.description);
  text(adb::info::kArch, m.arch);
  text(adb::info::kLicense, m.license);
  text(adb::info::kOrigin, m.origin);
  text(adb::info::kMaintainer, m.maintainer);
  text(adb::info::kUrl, m.url);
  info[adb::info::kBuildTime - 1] = b.integer(m.mtime);
  info[adb::info::kInstalledSize - 1] = b.integer(installed);
  uint32_t infoValue = b.object(info);
  std::string payload = b.finish(b.object({infoValue, pathList}));
  // The package's own hash: of the payload with the hash's bytes still zero.
  payload.replace(hashAt, adb::info::kPackageHashSize,
                  apkw::sha256(payload).substr(0, adb::info::kPackageHashSize));

  std::string stream = apkw::streamHead(adb::kPackageSchema);
  apkw::appendBlock(stream, adb::kAdbBlock, payload);
  for (uint32_t p = 0; p < dirs.size(); ++p) {
    for (uint32_t f = 0; f < dirs[p].files.size(); ++f) {
      const std::string& bytes = dirs[p].files[f].bytes;
      if (bytes.empty()) continue;
      std::string data;
      apkw::putU32(data, p + 1);  // array slots count from 1
      apkw::putU32(data, f + 1);
      data += bytes;
      apkw::appendBlock(stream, adb::kDataBlock, data);
    }
  }
  auto packed = apkw::deflated(stream);
  Error e = packed ? writeFile(out, *packed) : Error("deflate failed");
  if (e) std::cerr << "apk-pack: " << e.text() << "\n";
  return e ? 1 : 0;
}

// --- index ---

// The ADB payload of the package FILE: the first block of its stream.
Error packagePayload(const std::string& file, std::string& payload) {
  std::string raw;
  if (Error e = readFile(file, raw)) return e;
  auto stream = apkw::inflated(raw);
  if (!stream) return Error(file + ": not a package of ours");
  auto list = apkw::blocks(*stream);
  if (list.empty() || list[0].first != adb::kAdbBlock) return Error(file + ": no ADB block first");
  payload = list[0].second;
  return Error();
}

using apkw::u32at;

// Value V of payload FROM written again into B: the scalars and blobs that
// our packages' info holds.
Error copyValue(const std::string& from, uint32_t v, apkw::Builder& b, uint32_t& out) {
  uint32_t type = v >> adb::kTypeShift, at = v & adb::kValueMask;
  auto number = [&](int bytes) {
    uint64_t n = 0;
    for (int i = 0; i < bytes; ++i) n |= uint64_t(uint8_t(from.at(at + i))) << (8 * i);
    return n;
  };
  switch (type) {
    case adb::kSpecial:
    case adb::kInt:
      out = v;
      return Error();
    case adb::kInt32:
    case adb::kInt64:
      out = b.integer(number(type == adb::kInt32 ? 4 : 8));
      return Error();
    case adb::kBlob8:
    case adb::kBlob16:
    case adb::kBlob32: {
      int width = type == adb::kBlob8 ? 1 : type == adb::kBlob16 ? 2 : 4;
      uint64_t length = number(width);
      if (at + width + length > from.size()) return Error("a blob past the end of the payload");
      out = b.blob(std::string_view(from).substr(at + width, length));
      return Error();
    }
    default:
      return Error("an info field the index does not copy");
  }
}

struct Entry {
  std::string name, version, arch;
  uint32_t value;
};

std::string blobText(const std::string& payload, uint32_t v) {
  return v >> adb::kTypeShift == adb::kBlob8
             ? payload.substr((v & adb::kValueMask) + 1, uint8_t(payload[v & adb::kValueMask]))
             : "";
}

Error entry(const std::string& file, apkw::Builder& b, Entry& e) {
  std::string payload;
  if (Error err = packagePayload(file, payload)) return err;
  uint32_t root = u32at(payload, 4);
  uint32_t infoAt =
      u32at(payload, (root & adb::kValueMask) + 4 * adb::package::kInfo) & adb::kValueMask;
  uint32_t count = u32at(payload, infoAt);
  std::vector<uint32_t> fields(std::max<uint32_t>(count - 1, adb::info::kFileSize), 0);
  for (uint32_t i = 1; i < count; ++i) {
    if (i == adb::info::kHashes || i == adb::info::kFileSize) continue;
    uint32_t v = u32at(payload, infoAt + 4 * i);
    if (Error err = copyValue(payload, v, b, fields[i - 1])) return Error(file + ": " + err.text());
    if (i == adb::info::kName) e.name = blobText(payload, v);
    if (i == adb::info::kVersion) e.version = blobText(payload, v);
    if (i == adb::info::kArch) e.arch = blobText(payload, v);
  }
  fields[adb::info::kHashes - 1] = b.blob(apkw::sha256(payload));
  fields[adb::info::kFileSize - 1] = b.integer(fs::file_size(file));
  e.value = b.object(fields);
  return Error();
}

// The key's id: the start of the SHA-512 of its public point, as openssl
// writes it after the fixed P-256 prefix of the key's DER.
Error keyId(const std::string& key, const std::string& work, std::string& id) {
  static const std::string prefix(
      "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01"
      "\x07\x03\x42\x00",
      26);
  std::string der;
  if (Error e = run(
          {"openssl", "pkey", "-in", key, "-pubout", "-outform", "DER", "-out", work + "/pub.der"}))
    return e;
  if (Error e = readFile(work + "/pub.der", der)) return e;
  if (der.size() != prefix.size() + 65 || der.compare(0, prefix.size(), prefix) != 0)
    return Error(key + ": not a P-256 key");
  id = apkw::sha512(der.substr(prefix.size())).substr(0, adb::kKeyIdSize);
  return Error();
}

Error signature(const std::string& key, const std::string& payload, std::string& block) {
  char dir[] = "/tmp/apk-pack.XXXXXX";
  if (!mkdtemp(dir)) return Error("mkdtemp failed");
  std::string work = dir, id;
  Error e = keyId(key, work, id);
  std::string head;
  head.push_back(static_cast<char>(adb::kSigVersion));
  head.push_back(static_cast<char>(adb::kSigSha512));
  head += id;
  std::string sig;
  if (!e) e = writeFile(work + "/msg", adb::kIndexSchema + head + apkw::sha512(payload));
  if (!e)
    e = run({"openssl", "dgst", "-sha512", "-sign", key, "-out", work + "/sig", work + "/msg"});
  if (!e) e = readFile(work + "/sig", sig);
  fs::remove_all(work);
  block = head + sig;
  return e;
}

int index(const std::string& key, const std::string& description,
          const std::vector<std::string>& pkgs, const std::string& out) {
  apkw::Builder b;
  std::vector<Entry> entries(pkgs.size());
  for (size_t i = 0; i < pkgs.size(); ++i) {
    Error e;
    // The packages are apk-pack's own; one cut short ends here, not in a crash.
    try {
      e = entry(pkgs[i], b, entries[i]);
    } catch (const std::out_of_range&) {
      e = Error(pkgs[i] + ": not a package of ours");
    }
    if (e) {
      std::cerr << "apk-pack: " << e.text() << "\n";
      return 1;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
    return std::tie(x.name, x.version, x.arch) < std::tie(y.name, y.version, y.arch);
  });
  std::vector<uint32_t> list;
  for (const Entry& e : entries) list.push_back(e.value);
  std::string payload = b.finish(b.object({b.blob(description), b.array(list)}));
  std::string sig;
  Error e = signature(key, payload, sig);
  std::string stream = apkw::streamHead(adb::kIndexSchema);
  apkw::appendBlock(stream, adb::kAdbBlock, payload);
  apkw::appendBlock(stream, adb::kSigBlock, sig);
  auto packed = apkw::deflated(stream);
  if (!e) e = packed ? writeFile(out, *packed) : Error("deflate failed");
  if (e) std::cerr << "apk-pack: " << e.text() << "\n";
  return e ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"writes packages and a signed index for OpenWrt's apk"};
  app.require_subcommand(1);
  Meta m;
  std::string root, out, key, description = "preflight";
  std::vector<std::string> pkgs;
  auto* pkg = app.add_subcommand("package", "one package of the tree under --root");
  pkg->add_option("--root", root)->required();
  pkg->add_option("--out", out)->required();
  pkg->add_option("--name", m.name)->required();
  pkg->add_option("--version", m.version)->required();
  pkg->add_option("--arch", m.arch)->required();
  pkg->add_option("--mtime", m.mtime)->required();
  pkg->add_option("--description", m.description);
  pkg->add_option("--license", m.license);
  pkg->add_option("--origin", m.origin);
  pkg->add_option("--maintainer", m.maintainer);
  pkg->add_option("--url", m.url);
  auto* idx = app.add_subcommand("index", "the signed index of the packages given");
  idx->add_option("--key", key, "the P-256 private key, PEM")->required();
  idx->add_option("--out", out)->required();
  idx->add_option("--description", description);
  idx->add_option("packages", pkgs)->required();
  CLI11_PARSE(app, argc, argv);
  if (*pkg) return package(root, m, out);
  return index(key, description, pkgs, out);
}
