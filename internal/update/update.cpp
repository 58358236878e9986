/*
 * Turns manifest text into checked data, decides whether a file's address and signature hold,
 * orders version texts, and brings one release file to disk. Fetch reads a bounded reply and hands
 * it to ParseManifest; a File from the result then goes to Download together with the manifest's
 * version. Download tests address, signature, digest text and file name before it asks for the
 * file, then size and SHA-256 before it renames the result into place. The first failing step ends
 * the operation and its message goes back to the caller.
 */
#include "internal/update/update.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>

#include "internal/base/ascii.h"
#include "internal/base/fileio.h"
#include "internal/base/jsonwire.h"
#include "internal/update/folder.h"

namespace veltrano::update {

namespace fs = std::filesystem;

namespace {

// Standard Base64 with padding; nothing else is accepted.
std::optional<std::string> DecodeBase64(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // '=' counts as padding only in the last two places, and in the earlier of them only when
    // another '=' follows. "QQ==" passes, while "Q=Q=" is refused at its second character.
    const bool pad = c == '=' && i + 2 >= s.size() && (i + 1 == s.size() || s[i + 1] == '=');
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && !pad)
      return std::nullopt;
  }
  std::string out(s.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts three bytes for each group of four, padding included, so the padded
  // bytes are cut off here. An 88-character signature decodes to 66 bytes, and its "==" brings
  // that to 64.
  const std::size_t pad = s.ends_with("==") ? 2 : s.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Empty text decodes to an empty string, not to a failure, so the caller has to check the length
// it expects.
std::optional<std::string> DecodeHex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::string out(s.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, v, 16);
    // Both characters must be used up: for "4g" from_chars succeeds with 4 but stops at the 'g',
    // and only the pointer shows it.
    if (ec != std::errc() || p != s.data() + 2 * i + 2) return std::nullopt;
    out[i] = static_cast<char>(v);
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Where the first JSON value of text ends, or npos when it does not end
// within text. Only objects, lists and texts need it: a bare number or word
// at the top is no manifest and is left to the decoder.
std::size_t FirstValueEnd(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size() || (text[i] != '{' && text[i] != '[' && text[i] != '"'))
    return std::string_view::npos;
  int depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" inside a text does not end it.
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // Brackets inside texts never get here. For {"a":"}"}x the brace at index 6 is skipped, the
      // one at index 8 closes the object and 9 is returned, which leaves out the x. The kinds of
      // bracket are not matched with each other; a mix-up is left to the decoder.
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

Status DecodeFile(const wire::Json& j, File& f, std::string_view path) {
  VT_TRY(wire::ExpectObject(j, path, "File"));
  VT_TRY(wire::Field(j, "name", f.Name, path));
  VT_TRY(wire::Field(j, "kind", f.Kind, path));
  VT_TRY(wire::Field(j, "arch", f.Arch, path));
  VT_TRY(wire::Field(j, "size", f.Size, path));
  VT_TRY(wire::Field(j, "sha256", f.SHA256, path));
  VT_TRY(wire::Field(j, "url", f.URL, path));
  VT_TRY(wire::Field(j, "sig", f.Sig, path));
  return OK();
}

// A shown but unsigned manifest text: at most `max` bytes, and no control
// characters (C0, DEL, C1), except line feeds where `lines` allows them.
Status CheckShownText(std::string_view field, std::string_view text, std::size_t max, bool lines) {
  if (text.size() > max) return Errorf("{} is longer than {} bytes", field, max);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned code = c;
    bool control = c < 0x20 || c == 0x7f;
    if (c == 0xc2 && i + 1 < text.size()) {
      code = static_cast<unsigned char>(text[i + 1]);
      control = code >= 0x80 && code <= 0x9f;
    }
    if (!control || (lines && c == '\n')) continue;
    return Errorf("{} holds a control character (U+{:04X})", field, code);
  }
  return OK();
}

// The part file goes unless it was renamed into place.
class PartFile {
 public:
  explicit PartFile(fs::path p) : path_(std::move(p)) {}
  ~PartFile() {
    // Covers the early returns in Download, so none of them has to clean up by itself.
    if (!kept_) fileio::RemoveQuietly(path_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

}  // namespace

Result<Manifest> ParseManifest(std::string_view body) {
  body = body.substr(0, std::min(body.size(), kMaxManifest));
  // Without a found end the text stays whole, and wire::Parse reports what is wrong with it.
  if (std::size_t end = FirstValueEnd(body); end != std::string_view::npos)
    body = body.substr(0, end);
  Result<wire::Json> j = wire::Parse(body);
  if (!j.ok()) return j.error().Wrap("bad update manifest: ");
  Manifest m;
  // The lambda gives VT_TRY a Status to return, so the error prefix is added in one place below.
  Status s = [&]() -> Status {
    VT_TRY(wire::ExpectObject(*j, "", "Manifest"));
    VT_TRY(wire::Field(*j, "product", m.Product, ""));
    VT_TRY(wire::Field(*j, "version", m.Version, ""));
    VT_TRY(wire::Field(*j, "date", m.Date, ""));
    VT_TRY(wire::Field(*j, "notes", m.Notes, ""));
    const wire::Json* files = wire::Member(*j, "files");
    // A missing or null list means a manifest without files, not an error.
    if (files != nullptr && !files->is_null()) {
      if (!files->is_array()) return wire::TypeError(*files, "files", "list");
      for (const auto& el : *files) {
        File f;
        // A null entry keeps its place as a File with empty fields; its empty Sig would fail in
        // VerifySig.
        if (!el.is_null()) VT_TRY(DecodeFile(el, f, "files"));
        m.Files.push_back(std::move(f));
      }
    }
    return OK();
  }();
  if (!s.ok()) return s.error().Wrap("bad update manifest: ");
  if (m.Version.empty()) return Error("update manifest has no version");
  for (Status bounded : {CheckShownText("version", m.Version, kMaxVersionText, false),
                         CheckShownText("date", m.Date, kMaxDateText, false),
                         CheckShownText("notes", m.Notes, kMaxNotesText, true)}) {
    if (!bounded.ok()) return bounded.error().Wrap("bad update manifest: ");
  }
  return m;
}

// Signer and verifier must build the same bytes, so a change to the order, the first line or the
// separators invalidates existing signatures. The digest is put in lower case so that either
// spelling verifies. The name goes in as the manifest gives it, before Download shortens it.
std::string SignedMessage(std::string_view version, const File& f) {
  return fmt::format("veltrano-update-v1\n{}\n{}\n{}\n{}", version, f.Name, ascii::Lower(f.SHA256), f.URL);
}

Status VerifySig(std::string_view pub, std::string_view version, const File& f) {
  if (pub.size() != 32) return Error("no release key in this build");
  std::optional<std::string> sig = DecodeBase64(f.Sig);
  if (!sig || sig->size() != 64) return Error("missing or malformed signature");
  const std::string msg = SignedMessage(version, f);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(pub.data()), pub.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Only 1 means success: OpenSSL returns 0 or a negative value for a mismatch or an error.
  // Ed25519 takes no separate digest, hence the null type and the one-shot call.
  const bool ok =
      key && md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                       reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  if (!ok) return Error("signature does not match the Veltrano release key");
  return OK();
}

bool AllowedURL(std::string_view address, std::string_view domain) {
  Result<URL> u = ParseURL(address);
  if (!u.ok() || u->Scheme != "https" || domain.empty()) return false;
  const std::string d = ascii::Lower(domain);
  // Whole hosts are compared, not endings: for example.org, neither notexample.org nor
  // files.example.org passes.
  return u->Host == d || u->Host == "www." + d;
}

bool AllowedURL(std::string_view address) { return AllowedURL(address, VendorDomain()); }

Version split(std::string_view v) {
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  if (v.starts_with('v')) v.remove_prefix(1);
  Version out;
  // The cut comes before the numbers are read, at whichever sign is first: "1.2.3-beta+build"
  // leaves "1.2.3" and the suffix "beta+build". HasSuffix keeps "1.0-" apart from "1.0".
  if (auto cut = v.find_first_of("-+"); cut != std::string_view::npos) {
    out.Suffix = std::string(v.substr(cut + 1));
    out.HasSuffix = true;
    v = v.substr(0, cut);
  }
  std::array<std::int64_t*, 3> parts = {&out.Major, &out.Minor, &out.Patch};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = v;
    if (i < 2) {
      const auto dot = v.find('.');
      part = v.substr(0, dot);
      // Once the dots run out the rest is empty, and the remaining parts become 0: "2" reads as
      // 2.0.0.
      v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
    } else {
      v = {};
    }
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    *parts[i] = (ec == std::errc() && p == part.data() + part.size() && !part.empty() &&
                 part.front() != '-')
                    ? n
                    : 0;
  }
  return out;
}

int compare(std::string_view a, std::string_view b) {
  const Version x = split(a), y = split(b);
  for (auto [p, q] : {std::pair{x.Major, y.Major}, {x.Minor, y.Minor}, {x.Patch, y.Patch}}) {
    if (p != q) return p > q ? 1 : -1;
  }
  // Reached only when the three numbers are equal. A version without a suffix then wins, so 1.2.0
  // is newer than 1.2.0-beta; two suffixes compare as plain text.
  if (x.HasSuffix == y.HasSuffix && x.Suffix == y.Suffix) return 0;
  if (!x.HasSuffix) return 1;
  if (!y.HasSuffix) return -1;
  return x.Suffix < y.Suffix ? -1 : x.Suffix > y.Suffix ? 1 : 0;
}

HTTPSClient Checker::client(std::chrono::milliseconds limit) const {
  HTTPSClient c = Client.value_or(HTTPSClient{});
  // Changes the copy only; the limit replaces the one the configured client carries.
  c.Timeout = limit;
  return c;
}

Result<Manifest> Checker::Fetch(const Context& ctx) const {
  // A configured client keeps its own time limit here, unlike in Download.
  HTTPSClient c = Client ? *Client : client(std::chrono::seconds(30));
  const std::string address = URL.empty() ? std::string(DefaultManifestURL()) : URL;
  // A manifest that moved stays with the vendor: whoever could answer for a
  // redirect could otherwise choose which release is offered.
  const std::string domain = Domain.empty() ? std::string(VendorDomain()) : Domain;
  // Replaces a redirect check the configured client may have had.
  c.CheckRedirect = [domain](const update::URL& next) -> Status {
    if (!AllowedURL(FormatURL(next), domain)) return Errorf("update URL is not on {}", domain);
    return OK();
  };
  VT_ASSIGN_OR_RETURN(std::unique_ptr<Reply> reply,
                      c.Get(ctx, address, {{"User-Agent", "Veltrano-Updater"}}));
  if (reply->Status() != 200) return Errorf("update server answered HTTP {}", reply->Status());
  std::string body;
  char buf[16384];
  // Reading stops at the limit without an error; a manifest cut short there fails in
  // ParseManifest.
  while (body.size() < kMaxManifest) {
    VT_ASSIGN_OR_RETURN(std::size_t n,
                        reply->Read(buf, std::min(sizeof buf, kMaxManifest - body.size())));
    if (n == 0) break;
    body.append(buf, n);
  }
  return ParseManifest(body);
}

Result<std::string> Checker::Download(const Context& ctx, std::string_view version,
                                      const std::string& folder, bool allowAnyHost,
                                      const File& f) const {
  const std::string domain = Domain.empty() ? std::string(VendorDomain()) : Domain;
  if (!allowAnyHost && !AllowedURL(f.URL, domain))
    return Errorf("update URL is not on {}: {}", domain, f.URL);
  // The version must be the one from the same manifest as f, since it is part of the signed text.
  VT_TRY(VerifySig(Pub.empty() ? ReleaseKey() : Pub, version, f));
  std::optional<std::string> want = DecodeHex(ascii::Lower(f.SHA256));
  if (!want || want->size() != 32) return Error("bad sha256 in manifest");
  // Both separators count on every platform, so "a/b\setup.exe" gives "setup.exe" and the file
  // cannot land outside the folder. The view points into f.Name.
  const std::string_view name = [&] {
    std::string_view n = f.Name;
    if (auto sep = n.find_last_of("\\/"); sep != std::string_view::npos) n = n.substr(sep + 1);
    return n;
  }();
  // A name ending in a separator is empty by now. A colon would mean a drive or a file stream on
  // Windows.
  if (name.empty() || name == "." || name == ".." || name.find(':') != std::string_view::npos)
    return Error("bad file name in manifest");

  HTTPSClient c = client(std::chrono::minutes(10));
  if (!allowAnyHost) {
    c.CheckRedirect = [domain](const update::URL& next) -> Status {
      if (!AllowedURL(FormatURL(next), domain)) return Errorf("update URL is not on {}", domain);
      return OK();
    };
  }
  VT_ASSIGN_OR_RETURN(std::unique_ptr<Reply> reply, c.Get(ctx, f.URL));
  if (reply->Status() != 200) return Errorf("download failed: HTTP {}", reply->Status());

  const fs::path dir = fileio::PathFromUTF8(folder);
  VT_TRY(fileio::MkdirAll(dir));
  VT_TRY(OwnFolder(dir));
  const fs::path target = dir / fileio::PathFromUTF8(name);
  // Declared before the stream, so on an early return the stream closes first and the file is then
  // removed; Windows may refuse to delete an open file.
  PartFile part(fs::path(target).concat(".part"));
  std::ofstream out(part.path(), std::ios::binary | std::ios::trunc);
  if (!out) return Errorf("cannot create {}", part.path().string());
  std::error_code ec;
  fs::permissions(part.path(), fs::perms::owner_read | fs::perms::owner_write, ec);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
    return Error("sha256: cannot start a digest");
  std::int64_t total = 0;
  std::vector<char> buf(1 << 16);
  while (total <= kMaxDownload) {
    // Allows one byte over the limit, to tell a file of exactly kMaxDownload bytes from a longer
    // one. At a total of 157286400 the room is 1: reading 0 bytes means it fits, reading 1 ends
    // the loop and fails the size check below.
    const std::size_t room = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), kMaxDownload + 1 - total));
    VT_ASSIGN_OR_RETURN(std::size_t n, reply->Read(buf.data(), room));
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), n);
    out.write(buf.data(), static_cast<std::streamsize>(n));
    if (!out) return Errorf("writing {}: disk full or not writable", part.path().string());
    total += static_cast<std::int64_t>(n);
  }
  // Closing flushes the last buffered bytes, so a full disk may show only now. It must also come
  // before the rename.
  out.close();
  if (!out) return Errorf("writing {}: disk full or not writable", part.path().string());
  if (total > kMaxDownload) return Error("download too large");

  std::array<unsigned char, 32> got{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), got.data(), &len) != 1 || len != got.size())
    return Error("sha256: cannot finish the digest");
  if (CRYPTO_memcmp(got.data(), want->data(), got.size()) != 0)
    return Errorf("checksum mismatch (got {})",
                  Hex(std::string_view(reinterpret_cast<const char*>(got.data()), got.size())));
  VT_TRY(fileio::Rename(part.path(), target));
  // Only after the rename has succeeded; if it fails, the part file is still removed.
  part.keep();
  // The path is returned as UTF-8 on every platform; path::string() would use the local code page
  // on Windows.
  const std::u8string full = target.u8string();
  return std::string(full.begin(), full.end());
}

}  // namespace veltrano::update
