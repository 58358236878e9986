// The web files: types, caching, compression and entity tags, each
// listener's own page and modules, and what the setup listener serves.
#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpx/testing_client.h"
#include "internal/server/testing_server.h"

namespace veltrano::server {
namespace {

using httpx::Headers;
using httpx::testing::ClientResponse;
using servertest::kCSP;
using servertest::ServerTest;

// Every row is one request through the real handler of a listener, so routing, role choice and
// headers are checked together. The path alone appears in failure messages, so two rows that share
// a path, such as "/welcome", are told apart by the values printed.
TEST_F(ServerTest, StaticFilesAndHeaders) {
  struct Case {
    Which which;
    std::string method, path;
    int status;
    // An empty cache skips the Cache-Control check. An empty contains is found at position 0 of
    // any body, so such a row says nothing about the content.
    std::string type, cache, contains;
  };
  const std::string html = "text/html; charset=utf-8";
  // The rows follow the steps of resolve. "/some/app/path" has no dot in its last segment, so it
  // falls back to the app page, while "/missing.js" has one and gets 404. "/settings" is no file
  // name: the settings listener answers with the app page and the landing listener, which has no
  // fallback, with 404. "/icons/../app.js" is refused for its ".." before any lookup, although
  // app.js exists. "/%2e%2e/app.js" ends in 404 whether the path arrives decoded or not.
  std::vector<Case> cases = {
      {kPhone, "GET", "/", 200, html, "no-cache", "content=\"phone\""},
      {kAdmin, "GET", "/index.html", 200, html, "no-cache", "content=\"admin\""},
      {kPhone, "GET", "/index.html", 200, html, "no-cache", "content=\"phone\""},
      {kPhone, "GET", "/some/app/path", 200, html, "no-cache", "content=\"phone\""},
      {kAdmin, "GET", "/settings", 200, html, "no-cache", "content=\"admin\""},
      {kPhone, "GET", "/p/AbCdEfGhIjKlMnOpQrStUvWx", 200, html, "no-cache", "veltrano-role"},
      {kPhone, "GET", "/welcome", 200, html, "no-cache", "veltrano-role"},
      {kLanding, "GET", "/welcome", 200, html, "no-cache", "landing.js"},
      {kLanding, "GET", "/", 200, html, "no-cache", "landing.js"},
      {kLanding, "GET", "/p/AbCdEfGhIjKlMnOpQrStUvWx", 200, html, "no-cache", "landing.js"},
      {kLanding, "GET", "/settings", 404, "text/plain; charset=utf-8", "", ""},
      {kPhone, "GET", "/missing.js", 404, "text/plain; charset=utf-8", "", ""},
      {kPhone, "GET", "/icons/../app.js", 404, "text/plain; charset=utf-8", "", ""},
      {kPhone, "GET", "/%2e%2e/app.js", 404, "text/plain; charset=utf-8", "", ""},
      {kPhone, "GET", "/app.js", 200, "text/javascript; charset=utf-8", "public, max-age=300",
       "veltrano-role"},
      {kLanding, "GET", "/app.css", 200, "text/css; charset=utf-8", "public, max-age=300", ""},
      {kPhone, "GET", "/sw.js", 200, "text/javascript; charset=utf-8", "no-cache", ""},
      {kPhone, "GET", "/manifest.webmanifest", 200, "application/manifest+json",
       "public, max-age=300", "Veltrano"},
      {kLanding, "GET", "/icons/icon-192.png", 200, "image/png", "public, max-age=300", "PNG"},
      {kPhone, "HEAD", "/app/deck.js", 200, "text/javascript; charset=utf-8",
       "public, max-age=300", ""},
  };
  for (const auto& c : cases) {
    auto r = Do(c.which, c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.headers.Get("Content-Type"), c.type) << c.path;
    // A 404 leaves serveStatic before any caching field is set, so those rows have nothing to
    // compare.
    if (!c.cache.empty()) {
      EXPECT_EQ(r.headers.Get("Cache-Control"), c.cache) << c.path;
    }
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.path;
    if (c.method == "HEAD") {
      EXPECT_EQ(r.body, "");
      // The expected length comes from app/deck.js, the path of the one HEAD row; a HEAD row for
      // another path needs its own size here. No Accept-Encoding is sent, so it is the length of
      // the plain bytes.
      EXPECT_EQ(r.headers.Get("Content-Length"),
                std::to_string(app_.Web.at("app/deck.js").data.size()));
    }
  }
  auto sw = Do(kPhone, "GET", "/sw.js");
  EXPECT_EQ(sw.headers.Get("Service-Worker-Allowed"), "/");
  // An API reply on the same listener must not pick up the caching rule of the web files.
  auto ping = Do(kPhone, "GET", "/api/ping");
  EXPECT_EQ(ping.headers.Get("Cache-Control"), "no-store");
  EXPECT_EQ(ping.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(ping.body, "{\"app\":\"Veltrano\",\"version\":\"1.0.2\"}\n");
}

// The bytes of a gzip member, or "" when they are not one.
std::string Gunzip(std::string_view gz) {
  // Zeroed fields leave zalloc, zfree and opaque null, which makes zlib use its own allocator.
  z_stream z{};
  // 15 is the largest window and adding 16 makes zlib accept a gzip header alone, so a bare
  // deflate or zlib stream fails here instead of passing as gzip.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
  // zlib declares next_in without const by default; inflate reads the input and does not write to
  // it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  int rc = Z_OK;
  // Z_OK means there may be more to come. The loop ends at Z_STREAM_END, on damaged data, or with
  // Z_BUF_ERROR when a truncated input allows no more progress, so it cannot spin.
  while (rc == Z_OK) {
    char buf[16384];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out is what inflate left unused: with 384 bytes left of 16384, 16000 are appended.
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  // The member must be complete and must use up the whole input. Trailing bytes give "" as well,
  // so a reply with something after its gzip data does not compare equal to the plain file.
  return rc == Z_STREAM_END && z.avail_in == 0 ? out : std::string();
}

TEST_F(ServerTest, GzipOnlyWhenAccepted) {
  struct Case {
    // Null and "" are different requests: the second sends the field with no elements in it. Both
    // must get the plain bytes.
    const char* accept;  // null: no Accept-Encoding field
    bool gzip;
  };
  // Weights are compared in thousandths. "gzip;q=0.5, identity" gives 500 against 1000, so the
  // reply stays plain; with identity also at 0.5 the tie goes to gzip. "*" alone sets both to
  // 1000, again a tie. In "gzip;q=abc" and "gzip;q=1.5" the weight does not parse, the element is
  // dropped, and gzip counts as 0 because no "*" stands in for it.
  const Case cases[] = {
      {nullptr, false},
      {"gzip", true},
      {"gzip;q=0", false},
      {"br, gzip;q=0.5", true},
      {"*", true},
      {"identity", false},
      {"", false},
      {"deflate, br", false},
      {"GZIP ; Q=0.8", true},
      {"x-gzip", true},
      {"*;q=0", false},
      {"gzip;q=0.000, *", false},  // a named coding outranks "*"
      {"gzip;q=0.5, identity", false},
      {"gzip;q=0.5, identity;q=0.5", true},
      {"gzip;q=abc", false},
      {"gzip;q=1.5", false},
  };
  const std::string plain(app_.Web.at("app/deck.js").data);
  // Collects the tags over all rows; equal ones collapse, so the final size also shows that a
  // representation keeps its tag from request to request.
  std::set<std::string> tags;
  for (const auto& c : cases) {
    const std::string name = c.accept ? c.accept : "(none)";
    Headers h;
    if (c.accept) h.Set("Accept-Encoding", c.accept);
    auto r = Do(kPhone, "GET", "/app/deck.js", h);
    ASSERT_EQ(r.status, 200) << name;
    // Expected on plain replies too: a shared cache that stored one without Vary could hand it to
    // clients whatever encoding they accept.
    EXPECT_EQ(r.headers.Get("Vary"), "Accept-Encoding") << name;
    EXPECT_EQ(r.headers.Get("Content-Type"), "text/javascript; charset=utf-8") << name;
    EXPECT_EQ(r.headers.Get("Content-Encoding"), c.gzip ? "gzip" : "") << name;
    // Unpacking must give back exactly the file's bytes. A failed Gunzip yields "", which differs
    // from the non-empty file and so fails here.
    EXPECT_EQ(c.gzip ? Gunzip(r.body) : r.body, plain) << name;
    if (c.gzip) {
      EXPECT_LT(r.body.size(), plain.size()) << name;
    }
    const std::string tag = r.headers.Get("ETag");
    // The first character must be the quote itself, which rules out a weak tag starting with W/.
    EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
    tags.insert(tag);
  }
  EXPECT_EQ(tags.size(), 2u);  // one tag for each representation
  // A file without a compressed copy is never compressed and never varies.
  Headers gz;
  gz.Set("Accept-Encoding", "gzip");
  auto png = Do(kPhone, "GET", "/icons/icon-192.png", gz);
  EXPECT_EQ(png.headers.Get("Content-Encoding"), "");
  EXPECT_FALSE(png.headers.Has("Vary"));
  EXPECT_EQ(png.body, app_.Web.at("icons/icon-192.png").data);
}

// Both representations of a file carry the same fields, byte for byte, but
// for the ones that name the representation; HEAD carries those of GET.
TEST_F(ServerTest, GzipAndIdentityRepliesCarryTheSameFields) {
  // A multiset keeps repeated lines, so a field sent twice in one reply and once in the other
  // makes the two differ. Date is left out because the second may change between the two requests.
  auto fields = [](const ClientResponse& r) {
    std::multiset<std::string> out;
    for (const auto& [k, v] : r.headers.All())
      if (!httpx::EqualFold(k, "Content-Encoding") && !httpx::EqualFold(k, "ETag") &&
          !httpx::EqualFold(k, "Content-Length") && !httpx::EqualFold(k, "Date"))
        out.insert(k + ": " + v);
    return out;
  };
  Headers gz;
  gz.Set("Accept-Encoding", "gzip");
  // The paths cover both caching rules: "/" and "/sw.js" are no-cache, the other two max-age=300.
  // Each needs a gzip copy, or the Content-Encoding check below fails.
  for (const char* path : {"/app.js", "/", "/sw.js", "/app.css"}) {
    for (const char* method : {"GET", "HEAD"}) {
      const std::string what = std::string(method) + " " + path;
      auto plain = Do(kPhone, method, path);
      auto packed = Do(kPhone, method, path, gz);
      ASSERT_EQ(plain.status, 200) << what;
      ASSERT_EQ(packed.status, 200) << what;
      EXPECT_EQ(packed.headers.Get("Content-Encoding"), "gzip") << what;
      EXPECT_EQ(fields(plain), fields(packed)) << what;
      // In the HEAD round this compares HEAD with a fresh GET; in the GET round it shows that a
      // repeated request gives the same fields.
      EXPECT_EQ(fields(plain), fields(Do(kPhone, "GET", path))) << what;
      // Equal field sets would also result if both replies lacked a field or both doubled it, so
      // the count of exactly one is checked apart.
      for (const char* name : {"Content-Security-Policy", "X-Content-Type-Options",
                               "X-Frame-Options", "Vary", "Cache-Control", "Content-Type"})
        EXPECT_EQ(plain.headers.Values(name).size(), 1u) << what << " " << name;
    }
  }
}

TEST_F(ServerTest, EntityTagsAnswerNotModified) {
  Headers gzip;
  gzip.Set("Accept-Encoding", "gzip");
  const std::string plainTag = Do(kPhone, "GET", "/app/deck.js").headers.Get("ETag");
  const std::string gzipTag = Do(kPhone, "GET", "/app/deck.js", gzip).headers.Get("ETag");
  // The crossed rows below mean something only if the two tags differ, so the test stops here when
  // they do not.
  ASSERT_NE(plainTag, gzipTag);
  const std::size_t plainSize = app_.Web.at("app/deck.js").data.size();
  const std::size_t gzipSize = app_.Web.at("app/deck.js").gzip.size();

  struct Case {
    std::string name, method, ifNoneMatch;  // ifNoneMatch empty: no field
    bool acceptGzip;
    int status;
  };
  // The tag compared is that of the representation this request would get, so a gzip tag sent
  // without Accept-Encoding, or a plain tag sent with it, ends in 200. "unquoted" fails to match
  // because the quotes are part of the tag. The list row has no space after its second comma,
  // which must not matter.
  const std::vector<Case> cases = {
      {"exact", "GET", plainTag, false, 304},
      {"list", "GET", "\"other\", " + plainTag + ",\"more\"", false, 304},
      {"star", "GET", "*", false, 304},
      {"weak", "GET", "W/" + plainTag, false, 304},
      {"gzip tag, gzip", "GET", gzipTag, true, 304},
      {"other", "GET", "\"0123456789abcdef\"", false, 200},
      {"unquoted", "GET", plainTag.substr(1, plainTag.size() - 2), false, 200},
      {"gzip tag, plain", "GET", gzipTag, false, 200},
      {"plain tag, gzip", "GET", plainTag, true, 200},
      {"head", "HEAD", "", false, 200},
      {"head gzip", "HEAD", "", true, 200},
      {"head match", "HEAD", plainTag, false, 304},
  };
  for (const auto& c : cases) {
    Headers h;
    if (!c.ifNoneMatch.empty()) h.Set("If-None-Match", c.ifNoneMatch);
    if (c.acceptGzip) h.Set("Accept-Encoding", "gzip");
    auto r = Do(kPhone, c.method, "/app/deck.js", h);
    EXPECT_EQ(r.status, c.status) << c.name;
    // Checked for 304 as well: serveStatic sets the tag, the caching rule and Vary before it
    // compares, so a client can refresh its stored copy from the short reply.
    EXPECT_EQ(r.headers.Get("ETag"), c.acceptGzip ? gzipTag : plainTag) << c.name;
    EXPECT_EQ(r.headers.Get("Cache-Control"), "public, max-age=300") << c.name;
    EXPECT_EQ(r.headers.Get("Vary"), "Accept-Encoding") << c.name;
    EXPECT_EQ(r.headers.Get("Content-Security-Policy"), kCSP) << c.name;
    if (c.status == 304 || c.method == "HEAD") {
      EXPECT_EQ(r.body, "") << c.name;
    } else {
      EXPECT_EQ(r.body.size(), c.acceptGzip ? gzipSize : plainSize) << c.name;
    }
    if (c.status == 304) {
      // The 304 goes out before Content-Encoding is set, since it has no body to describe.
      EXPECT_FALSE(r.headers.Has("Content-Encoding")) << c.name;
    } else if (c.method == "HEAD") {
      // HEAD must announce the length a GET with the same fields would send, which is the
      // compressed size when gzip is accepted.
      EXPECT_EQ(r.headers.Get("Content-Length"),
                std::to_string(c.acceptGzip ? gzipSize : plainSize))
          << c.name;
      EXPECT_EQ(r.headers.Get("Content-Encoding"), c.acceptGzip ? "gzip" : "") << c.name;
    }
  }
}

TEST_F(ServerTest, EachRoleHasItsOwnAppPage) {
  Headers gzip;
  gzip.Set("Accept-Encoding", "gzip");
  struct Case {
    Which which;
    std::string path, role;
  };
  // The landing row asks for "/index.html" because "/" there leads to landing.html, which is not
  // the page made for the role.
  const Case cases[] = {
      {kPhone, "/", "phone"},
      {kAdmin, "/", "admin"},
      {kLanding, "/index.html", "landing"},
  };
  std::set<std::string> tags;
  for (const auto& c : cases) {
    auto plain = Do(c.which, "GET", c.path);
    auto packed = Do(c.which, "GET", c.path, gzip);
    EXPECT_EQ(packed.headers.Get("Content-Encoding"), "gzip") << c.role;
    // The admin and landing pages are compressed again after the role is put in, so this catches a
    // gzip copy that still holds the phone's page.
    EXPECT_EQ(Gunzip(packed.body), plain.body) << c.role;
    EXPECT_NE(plain.body.find("content=\"" + c.role + "\""), std::string::npos) << c.role;
    tags.insert(plain.headers.Get("ETag"));
    tags.insert(packed.headers.Get("ETag"));
    // A tag of one role's page is not another's.
    Headers h;
    // Without Accept-Encoding the server compares against the plain tag, the one sent here.
    h.Set("If-None-Match", plain.headers.Get("ETag"));
    // Nine requests in all, three tags at three listeners. Both loop variables are references into
    // the same array, so equal addresses mean the same row; taking either by value would break the
    // comparison.
    for (const auto& other : cases)
      EXPECT_EQ(Do(other.which, "GET", other.path, h).status, &other == &c ? 304 : 200)
          << c.role << " tag at " << other.role;
  }
  // Three roles times two representations.
  EXPECT_EQ(tags.size(), 6u);
}

// The settings page's modules are the PC's own listener's alone: a phone
// (and the setup listener) gets 404 for every one of them, never the app
// page in their place, and the PC's own page gets each as it is.
TEST_F(ServerTest, PhonesNeverGetTheSettingsModules) {
  // Counted so that the test cannot pass by finding no settings file at all.
  int modules = 0;
  for (const auto& [name, file] : app_.Web) {
    if (!name.starts_with("settings/")) continue;
    ++modules;
    const std::string path = "/" + name;
    auto admin = Do(kAdmin, "GET", path);
    EXPECT_EQ(admin.status, 200) << path;
    EXPECT_EQ(admin.headers.Get("Content-Type"), "text/javascript; charset=utf-8") << path;
    EXPECT_EQ(admin.body, file.data) << path;
    for (Which w : {kPhone, kLanding}) {
      auto r = Do(w, "GET", path);
      EXPECT_EQ(r.status, 404) << path;
      // The app page contains this marker, so its absence shows that the 404 did not carry that
      // page as its body.
      EXPECT_EQ(r.body.find("veltrano-role"), std::string::npos) << path;
    }
  }
  EXPECT_GT(modules, 0);
  // Names one module outright, so that renaming the tree cannot empty the check unnoticed.
  EXPECT_EQ(Do(kPhone, "GET", "/settings/settings.js").status, 404);
  EXPECT_EQ(Do(kAdmin, "GET", "/settings/settings.js").status, 200);
  // The phone's own modules are the phone's and the PC's alike.
  EXPECT_EQ(Do(kPhone, "GET", "/app/phone.js").status, 200);
  EXPECT_EQ(Do(kAdmin, "GET", "/app/phone.js").status, 200);
}

// The setting is changed in the store halfway through, with the same server running, so the
// requests after it show that the listener reads it live rather than once at start.
TEST_F(ServerTest, LandingFollowsHTTPControlSetting) {
  auto landing = Do(kLanding, "GET", "/");
  EXPECT_NE(landing.body.find("landing.js"), std::string::npos);
  auto pair = Do(kLanding, "POST", "/api/pair", {}, "{}");
  EXPECT_EQ(pair.status, 405);

  // Fatal on failure, since what follows expects the new setting to be in force.
  ASSERT_TRUE(store_->Update([](config::Config& c) {
    c.Settings.AllowHTTPControl = true;
    return OK();
  }).ok());
  auto app = Do(kLanding, "GET", "/");
  EXPECT_NE(app.body.find("content=\"phone\""), std::string::npos);
  EXPECT_EQ(Do(kLanding, "POST", "/api/pair", {}, "{}").status, 410);  // reaches pairing
  // Turning the setting on moves "/" to the app page, but "/welcome" must go on showing the
  // landing page.
  EXPECT_NE(Do(kLanding, "GET", "/welcome").body.find("landing.js"), std::string::npos);

  // The Host field carries a port, 8764, that must be gone from the reported host; the port for
  // HTTPS is reported apart as 8765.
  auto info = Do(kLanding, "GET", "/api/landing", [] {
    Headers h;
    h.Set("Host", "192.168.1.20:8764");
    return h;
  }());
  auto j = JSON(info);
  EXPECT_EQ(j["httpsPort"], 8765);
  EXPECT_EQ(j["host"], "192.168.1.20");
  EXPECT_EQ(j["fingerprint"], tls_->Fingerprint());
  EXPECT_EQ(j["pcName"], "TestPC");
  EXPECT_EQ(j["version"], "1.0.2");
  EXPECT_EQ(j["httpControl"], true);

  auto der = Do(kLanding, "GET", "/ca.crt");
  EXPECT_EQ(der.headers.Get("Content-Type"), "application/x-x509-ca-cert");
  EXPECT_EQ(der.headers.Get("Content-Disposition"),
            "attachment; filename=\"Veltrano-Local-CA.crt\"");
  // The certificate is compared byte for byte with the manager's own, in both its binary and its
  // text form.
  EXPECT_EQ(der.body, tls_->CADER());
  auto pem = Do(kLanding, "GET", "/ca.pem");
  EXPECT_EQ(pem.headers.Get("Content-Type"), "application/x-pem-file");
  EXPECT_EQ(pem.body, tls_->CAPEM());
  // The phone listener hands out the same certificate as the landing one.
  EXPECT_EQ(Do(kPhone, "GET", "/ca.crt").body, tls_->CADER());
}

}  // namespace
}  // namespace veltrano::server
