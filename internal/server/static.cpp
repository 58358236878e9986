// The web files as replies. Init works out everything a reply needs, once
// per file and listener role: the bytes, their gzip copy, the entity tags,
// the content type and the caching rule. Serving a file is then a lookup and
// a choice between two prepared representations, on the network thread.
#include <openssl/evp.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/zdeflate.h"
#include "internal/server/app.h"

namespace veltrano::server {

namespace {

constexpr std::string_view kNotFound = "404 page not found";
constexpr std::string_view kRoles[] = {"phone", "admin", "landing"};

std::size_t roleIndex(std::string_view role) {
  for (std::size_t i = 0; i < std::size(kRoles); ++i)
    if (kRoles[i] == role) return i;
  return 0;
}

// The settings page's own modules: served on the settings listener alone,
// so that a phone asking for one gets 404.
constexpr std::string_view kSettingsTree = "settings/";

// A strong entity tag of the bytes: the first 64 bits of their SHA-256.
std::string entityTag(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  for (int i = 0; i < 8; ++i) {
    tag += kHex[md[i] >> 4];
    tag += kHex[md[i] & 15];
  }
  return tag + "\"";
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits a field value at the commas outside quoted strings.
std::vector<std::string_view> listElements(std::string_view v) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size()) {
      if (quoted && v[i] == '\\') {
        ++i;
        continue;
      }
      if (v[i] == '"') quoted = !quoted;
      if (quoted || v[i] != ',') continue;
    }
    if (auto e = trimOWS(v.substr(start, i - start)); !e.empty()) out.push_back(e);
    start = i + 1;
  }
  return out;
}

// qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] ), in thousandths.
std::optional<int> parseQ(std::string_view s) {
  if (s.empty() || (s[0] != '0' && s[0] != '1')) return std::nullopt;
  int q = s[0] == '1' ? 1000 : 0;
  if (s.size() == 1) return q;
  if (s[1] != '.' || s.size() > 5) return std::nullopt;
  int scale = 100;
  for (char c : s.substr(2)) {
    if (c < '0' || c > '9' || (q == 1000 && c != '0')) return std::nullopt;
    q += (c - '0') * scale;
    scale /= 10;
  }
  return q;
}

}  // namespace

// Whether the request's Accept-Encoding fields let the reply be gzip: gzip
// (or its old name x-gzip) or "*" has a weight above 0, and identity, named
// itself or through "*", is not preferred to it. Without the field the reply
// stays as it is.
bool acceptsGzip(const httpx::Headers& h) {
  std::optional<int> gzip, identity, any;
  for (const auto& [name, value] : h.All()) {
    if (!httpx::EqualFold(name, "Accept-Encoding")) continue;
    for (std::string_view e : listElements(value)) {
      std::size_t semi = e.find(';');
      std::string_view coding = trimOWS(e.substr(0, semi));
      std::optional<int> q = 1000;
      while (semi != std::string_view::npos) {
        std::size_t next = e.find(';', semi + 1);
        std::string_view param = e.substr(semi + 1, next - semi - 1);  // to the end at npos
        semi = next;
        if (auto eq = param.find('=');
            eq != std::string_view::npos && httpx::EqualFold(trimOWS(param.substr(0, eq)), "q"))
          q = parseQ(trimOWS(param.substr(eq + 1)));
      }
      if (!q) continue;  // a malformed weight: the element says nothing
      if (httpx::EqualFold(coding, "gzip") || httpx::EqualFold(coding, "x-gzip")) {
        gzip = *q;
      } else if (httpx::EqualFold(coding, "identity")) {
        identity = *q;
      } else if (coding == "*") {
        any = *q;
      }
    }
  }
  int g = gzip ? *gzip : any.value_or(0);
  int id = identity ? *identity : any.value_or(0);
  return g > 0 && g >= id;
}

namespace {

// Whether the request's If-None-Match fields name this representation: "*",
// or an entity tag equal to `tag` by the weak comparison (W/ is ignored).
bool noneMatch(const httpx::Headers& h, std::string_view tag) {
  for (const auto& [name, value] : h.All()) {
    if (!httpx::EqualFold(name, "If-None-Match")) continue;
    if (trimOWS(value) == "*") return true;
    for (std::string_view e : listElements(value)) {
      if (e.starts_with("W/")) e.remove_prefix(2);
      if (e == tag) return true;
    }
  }
  return false;
}

}  // namespace

struct App::staticSite {
  struct file {
    std::string contentType, cacheControl;
    bool serviceWorker = false;
    std::string_view body, gzip;  // gzip empty: no compressed copy
    std::string tag, gzipTag;
    std::string ownBody, ownGzip;  // the bytes of a copy made for one role
  };
  std::map<std::string, file, std::less<>> files;
  // Files of one role only (the settings tree) or that differ by role
  // (index.html), ahead of the shared ones.
  std::array<std::map<std::string, file, std::less<>>, std::size(kRoles)> byRole;

  const file* find(std::size_t role, std::string_view name) const {
    if (auto it = byRole[role].find(name); it != byRole[role].end()) return &it->second;
    auto it = files.find(name);
    return it == files.end() ? nullptr : &it->second;
  }

  // The file a path names for a role, or null: the role's start page for "/",
  // the pairing links and "/welcome"; the app page for other paths without a
  // dot in their last segment, except on the landing listener.
  const file* resolve(std::size_t role, std::string_view path) const {
    const bool landing = kRoles[role] == "landing";
    std::string_view name = path.substr(path.empty() ? 0 : 1);
    if (name.empty() || name.starts_with("p/") || name == "welcome")
      name = landing ? "landing.html" : "index.html";
    if (name.find("..") != std::string_view::npos) return nullptr;
    if (const file* f = find(role, name)) return f;
    if (landing) return nullptr;
    std::string_view last = name.substr(name.rfind('/') + 1);  // npos + 1 == 0
    return last.find('.') == std::string_view::npos ? find(role, "index.html") : nullptr;
  }
};

void App::prepareStatic() {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
  };
  using file = staticSite::file;
  auto site = std::make_shared<staticSite>();
  // Fills in what follows from the name and the bytes; the bytes must
  // already be where they stay.
  auto settle = [](file& f, std::string_view name) {
    std::string_view ext;
    if (auto dot = name.rfind('.');
        dot != std::string_view::npos && name.find('/', dot) == std::string_view::npos)
      ext = name.substr(dot);
    auto type = kTypes.find(ext);
    f.contentType = type == kTypes.end() ? "application/octet-stream" : type->second;
    f.serviceWorker = name == "sw.js";
    f.cacheControl = ext == ".html" || f.serviceWorker ? "no-cache" : "public, max-age=300";
    f.tag = entityTag(f.body);
    if (!f.gzip.empty()) f.gzipTag = f.tag.substr(0, f.tag.size() - 1) + "-gz\"";
  };
  for (const auto& [name, wf] : Web) {
    file& f = name.starts_with(kSettingsTree) ? site->byRole[roleIndex("admin")][name]
                                              : site->files[name];
    f.body = wf.data;
    f.gzip = wf.gzip;
    settle(f, name);
  }
  // The app page names the role it is served for.
  if (auto index = Web.find("index.html"); index != Web.end()) {
    constexpr std::string_view kPhone = "content=\"phone\"";
    const std::string_view page = index->second.data;
    for (std::size_t role = 0; role < std::size(kRoles); ++role) {
      auto at = page.find(kPhone);
      const std::string own = "content=\"" + std::string(kRoles[role]) + "\"";
      if (at == std::string_view::npos || own == kPhone) continue;
      file& f = site->byRole[role]["index.html"];
      f.ownBody =
          std::string(page.substr(0, at)) + own + std::string(page.substr(at + kPhone.size()));
      f.body = f.ownBody;
      if (!index->second.gzip.empty()) {
        f.ownGzip = zdeflate::Gzip(f.ownBody);
        if (f.ownGzip.size() < f.ownBody.size()) f.gzip = f.ownGzip;
      }
      settle(f, "index.html");
    }
  }
  site_ = std::move(site);
}

void App::serveStatic(httpx::Request& r, httpx::Response& w, std::string_view role) {
  const staticSite::file* f = site_ ? site_->resolve(roleIndex(role), r.Path()) : nullptr;
  if (f == nullptr) return httpx::PlainText(w, 404, kNotFound);
  const bool gzip = !f->gzip.empty() && acceptsGzip(r.Header());
  const std::string& tag = gzip ? f->gzipTag : f->tag;
  httpx::Headers& h = w.Header();
  h.Set("ETag", tag);
  h.Set("Cache-Control", f->cacheControl);
  if (!f->gzip.empty()) h.Set("Vary", "Accept-Encoding");
  if (f->serviceWorker) h.Set("Service-Worker-Allowed", "/");
  if (noneMatch(r.Header(), tag)) return w.WriteHeader(304);
  h.Set("Content-Type", f->contentType);
  if (gzip) h.Set("Content-Encoding", "gzip");
  w.WriteHeader(200);
  // The prepared bytes go out as they are; the site keeps them alive.
  w.WriteShared(site_, gzip ? f->gzip : f->body);
}

}  // namespace veltrano::server
