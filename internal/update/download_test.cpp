// The checker against a real HTTPS server on loopback with its own authority
// and a release key made for the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "internal/base/fileio.h"
#include "internal/update/testing_server.h"
#include "internal/update/update.h"

namespace veltrano::update {
namespace {

namespace fs = std::filesystem;
using testing::Plan;

// Gives each test its own release key, authority, HTTPS server and download folder. Tests publish
// a file with serve, adjust the entry or the server's plan, run a checker that trusts the test
// authority, then look at the result, the requests seen and what remains on disk.
class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        fmt::format("vt-update-{}-{}",
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(), std::rand());
    // std::rand is not seeded here, so a later run can arrive at the same name; leftovers of an
    // earlier run would spoil the folder checks. The folder is not created, which leaves that to
    // Download.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Checker checker() const {
    Checker c;
    c.Client = HTTPSClient{.ExtraRoots = ca_.pem};
    c.Pub = key_.Public();
    // Only "localhost" counts as the vendor's domain, so tests pass that host to URL when an
    // address must be accepted.
    c.Domain = "localhost";
    return c;
  }
  // A signed file entry for bytes served at path on "localhost".
  File serve(const std::string& path, const std::string& bytes,
             const std::string& name = "Veltrano-1.1.0.deb") {
    server_.Set(path, Plan{.body = bytes});
    File f{.Name = name,
           .Kind = "deb",
           .Arch = "amd64",
           .SHA256 = testing::SHA256Hex(bytes),
           .URL = server_.URL(path, "localhost")};
    // Signed last because the signature covers the name, digest and URL. A test that changes one
    // of them afterwards must sign again, or it gets a signature error instead of the one it is
    // after.
    key_.SignFile("1.1.0", f);
    return f;
  }
  // Every file left in the download folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing folder gives an empty list instead of an exception, as when a
    // download is refused before the folder exists.
    for (const auto& e : fs::directory_iterator(dir_, ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool served(const std::string& path) {
    for (const auto& s : server_.Seen())
      if (s.starts_with(path + " ")) return true;
    return false;
  }

  // The order matters: server_ is built from ca_.server, so ca_ must come before it.
  testing::ReleaseKey key_;
  testing::Authority ca_;
  testing::Server server_{ca_.server};
  fs::path dir_;
};

TEST_F(Updates, AGoodDownloadIsVerifiedAndRenamedIntoPlace) {
  // A TLS record carries at most 16384 bytes, so this body spans at least 19 records and has to be
  // put together from several reads.
  const std::string bytes(300000, 'v');
  // The manifest's name carries folders; only its last element is used, and
  // the signature still covers the whole name.
  File f = serve("/dl/good.deb", bytes, "../../etc/veltrano_1.1.0_amd64.deb");
  Result<std::string> path =
      checker().Download(Context::Background(), "1.1.0", dir_.string(), false, f);
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(fs::path(*path), dir_ / "veltrano_1.1.0_amd64.deb");
  EXPECT_EQ(*fileio::ReadFile(*path), bytes);
  // The exact list also shows that no temporary file stays beside the finished one.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"veltrano_1.1.0_amd64.deb"});
#ifndef _WIN32  // Windows files take the folder's access instead
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(Updates, NothingUnverifiedIsKept) {
  const std::string bytes = "the real package";
  struct Case {
    const char* what;
    // Runs on an entry that serve has already signed. Cases that sign again get past the signature
    // check, so that the later check they name is the one that fails.
    std::function<void(File&)> change;
    std::string want;  // the error's beginning
    bool fetched;      // whether the server saw the file's request
  };
  const Case cases[] = {
      {"wrong signature",
       [&](File& f) {
         // A genuine signature by the right key, but over the name "other.deb", so it must not
         // carry over to this entry.
         f.Sig = key_.Sign("veltrano-update-v1\n1.1.0\nother.deb\n" + f.SHA256 + "\n" + f.URL);
       },
       "signature does not match the Veltrano release key", false},
      {"unsigned", [](File& f) { f.Sig.clear(); }, "missing or malformed signature", false},
      {"wrong digest",
       [&](File& f) {
         // A mismatch can only be found once the bytes have arrived, so this is the one case that
         // expects the package to be fetched.
         f.SHA256 = testing::SHA256Hex("something else");
         key_.SignFile("1.1.0", f);
       },
       "checksum mismatch (got " + testing::SHA256Hex(bytes) + ")", true},
      {"bad digest text",
       [&](File& f) {
         f.SHA256 = "abc";
         key_.SignFile("1.1.0", f);
       },
       "bad sha256 in manifest", false},
      {"name \"..\"",
       [&](File& f) {
         // The last element is "..", which would name the parent of the download folder.
         f.Name = "dl/..";
         key_.SignFile("1.1.0", f);
       },
       "bad file name in manifest", false},
      {"name with a drive",
       [&](File& f) {
         // There is no slash to cut at, so the drive prefix stays in the last element; Windows
         // would read it as a path on drive C.
         f.Name = "C:evil.exe";
         key_.SignFile("1.1.0", f);
       },
       "bad file name in manifest", false},
      {"name ending in a folder",
       [&](File& f) {
         // The backslash counts as a separator too, which leaves an empty last element.
         f.Name = "dl\\";
         key_.SignFile("1.1.0", f);
       },
       "bad file name in manifest", false},
      {"plain http",
       [&](File& f) {
         f.URL = fmt::format("http://localhost:{}/dl/pkg", server_.Port());
         key_.SignFile("1.1.0", f);
       },
       "update URL is not on localhost", false},
      {"a host that merely ends in the domain",
       [&](File& f) {
         // The text ends in "localhost" but without a dot before it, so a plain suffix comparison
         // would let it through.
         f.URL = fmt::format("https://evillocalhost:{}/dl/pkg", server_.Port());
         key_.SignFile("1.1.0", f);
       },
       "update URL is not on localhost", false},
      {"a redirect to another host",
       [&](File& f) {
         // The first hop is on the allowed host and its entry is properly signed, so only the
         // check on the redirect's target can refuse it. The server sees "/dl/moved" but no
         // request for "/dl/pkg".
         server_.Set("/dl/moved",
                     Plan{.status = 302, .headers = {{"Location", server_.URL("/dl/pkg")}}});
         f.URL = server_.URL("/dl/moved", "localhost");
         key_.SignFile("1.1.0", f);
       },
       "GET https://localhost", false},
      {"not found",
       [&](File& f) {
         f.URL = server_.URL("/dl/missing", "localhost");
         key_.SignFile("1.1.0", f);
       },
       "download failed: HTTP 404", false},
  };
  for (const auto& c : cases) {
    // Served and signed afresh for each case, so that one case's change does not reach the next.
    File f = serve("/dl/pkg", bytes);
    c.change(f);
    // The server's log runs on through all cases; only entries from this index on belong to the
    // current download.
    const auto before = server_.Seen().size();
    Result<std::string> path =
        checker().Download(Context::Background(), "1.1.0", dir_.string(), false, f);
    ASSERT_FALSE(path.ok()) << c.what;
    EXPECT_NE(path.error().message().find(c.want), std::string::npos)
        << c.what << ": " << path.error().message();
    const auto seen = server_.Seen();
    bool fetched = false;
    for (auto i = before; i < seen.size(); ++i) fetched |= seen[i].starts_with("/dl/pkg ");
    EXPECT_EQ(fetched, c.fetched) << c.what;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(Updates, ARedirectWithinTheDomainIsFollowed) {
  File f = serve("/dl/real.deb", "pkg");
  // The Location is a bare path, so the client must keep the host and port of the address it
  // asked; "localhost" then still satisfies the domain check.
  server_.Set("/dl/latest", Plan{.status = 301, .headers = {{"Location", "/dl/real.deb"}}});
  f.URL = server_.URL("/dl/latest", "localhost");
  key_.SignFile("1.1.0", f);
  Result<std::string> path =
      checker().Download(Context::Background(), "1.1.0", dir_.string(), false, f);
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_TRUE(served("/dl/real.deb"));
}

TEST_F(Updates, AnOversizedDownloadIsCutAndDeleted) {
  File f = serve("/dl/huge", "");
  // The entry was signed for an empty body, so the digest would not match either. The exact
  // message expected below shows that the size limit ends the download first.
  server_.Set("/dl/huge", Plan{.body = std::string(1 << 20, 'z'), .size = kMaxDownload + 1});
  Result<std::string> path =
      checker().Download(Context::Background(), "1.1.0", dir_.string(), false, f);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().message(), "download too large");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Updates, AStalledServerEndsWithTheContext) {
  File f = serve("/dl/slow", std::string(100000, 's'));
  // The server stops halfway, at 50000 of 100000 bytes. The client's own limit is still 30 s, so
  // the 500 ms context must be what ends the read.
  server_.Set("/dl/slow", Plan{.body = std::string(100000, 's'), .stallAfter = 50000});
  const Context ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(500));
  Result<std::string> path = checker().Download(ctx, "1.1.0", dir_.string(), false, f);
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.error().message().find("context deadline exceeded"), std::string::npos)
      << path.error().message();
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // Before the header too, for the manifest, with the client's own limit.
  server_.Set("/manifest.json", Plan{.stallBeforeHeader = true});
  Checker c = checker();
  c.URL = server_.URL("/manifest.json");
  // Here the roles are swapped: the background context sets no limit, and the client's 300 ms must
  // end the wait.
  c.Client->Timeout = std::chrono::milliseconds(300);
  Result<Manifest> m = c.Fetch(Context::Background());
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().message().find("time limit exceeded"), std::string::npos)
      << m.error().message();
}

TEST_F(Updates, FetchReadsTheManifest) {
  const std::string manifest = R"({"version":"1.1.0","notes":"n","files":[]})";
  struct Case {
    const char* what;
    Plan plan;
    std::string want;  // "" for success
  };
  const Case cases[] = {
      {"good, with trailing bytes", Plan{.body = manifest + "\nGARBAGE"}, ""},
      {"server error", Plan{.status = 500, .body = manifest}, "update server answered HTTP 500"},
      {"over 1 MiB",
       Plan{.body = R"({"version":"1.1.0","notes":")" + std::string(kMaxManifest, 'n') + "\"}"},
       "bad update manifest: "},
      {"endless", Plan{.body = "[", .size = 64 * 1048576}, "bad update manifest: "},
      {"no version", Plan{.body = R"({"files":[]})"}, "update manifest has no version"},
  };
  for (const auto& c : cases) {
    server_.Set("/m.json", c.plan);
    Checker ch = checker();
    ch.URL = server_.URL("/m.json");
    Result<Manifest> m = ch.Fetch(Context::Background());
    if (c.want.empty()) {
      ASSERT_TRUE(m.ok()) << c.what << ": " << m.error().message();
      EXPECT_EQ(m->Version, "1.1.0");
    } else {
      ASSERT_FALSE(m.ok()) << c.what;
      EXPECT_TRUE(m.error().message().starts_with(c.want)) << c.what << ": " << m.error().message();
    }
  }
  EXPECT_EQ(server_.Seen().front(), "/m.json Veltrano-Updater");
}

// The manifest decides what is offered, so a redirect may lead it only
// where update files may come from, as for downloads.
TEST_F(Updates, FetchFollowsRedirectsOnlyWithinTheDomain) {
  server_.Set("/real.json", Plan{.body = R"({"version":"1.1.0"})"});
  testing::Server elsewhere(ca_.server);
  // The different version tells which of the two servers answered.
  elsewhere.Set("/real.json", Plan{.body = R"({"version":"6.6.6"})"});
  struct Case {
    const char* what;
    std::string location;
    std::string want;  // the version fetched, or a part of the error
    bool ok;
  };
  const Case cases[] = {
      {"a path on the same host", "/real.json", "1.1.0", true},
      {"the domain on another port", elsewhere.URL("/real.json", "localhost"), "6.6.6", true},
      {"another host", elsewhere.URL("/real.json"), "update URL is not on localhost", false},
      {"plain http", fmt::format("http://localhost:{}/real.json", server_.Port()), "not https",
       false},
  };
  for (const auto& c : cases) {
    // The path is planned anew for each case, while the checker asks for the same address every
    // time.
    server_.Set("/moved.json", Plan{.status = 302, .headers = {{"Location", c.location}}});
    Checker ch = checker();
    ch.URL = server_.URL("/moved.json", "localhost");
    Result<Manifest> m = ch.Fetch(Context::Background());
    if (c.ok) {
      ASSERT_TRUE(m.ok()) << c.what << ": " << m.error().message();
      EXPECT_EQ(m->Version, c.want) << c.what;
    } else {
      ASSERT_FALSE(m.ok()) << c.what;
      EXPECT_NE(m.error().message().find(c.want), std::string::npos)
          << c.what << ": " << m.error().message();
    }
  }
  // Only the redirect within the domain reached the other server.
  EXPECT_EQ(elsewhere.Seen().size(), 1u);
}

TEST_F(Updates, TheServerMustProveItsName) {
  server_.Set("/m.json", Plan{.body = R"({"version":"1.1.0"})"});
  // The system's authorities alone do not know the test authority.
  Checker plain = checker();
  plain.Client->ExtraRoots.clear();
  plain.URL = server_.URL("/m.json");
  Result<Manifest> m = plain.Fetch(Context::Background());
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().message().find("certificate"), std::string::npos) << m.error().message();

  // A certificate for 127.0.0.1 and localhost does not serve 127.0.0.2.
  testing::Server other(ca_.server, "127.0.0.2");
  other.Set("/m.json", Plan{.body = R"({"version":"1.1.0"})"});
  Checker c = checker();
  c.URL = other.URL("/m.json");
  m = c.Fetch(Context::Background());
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().message().find("certificate"), std::string::npos) << m.error().message();

  // The same checker succeeds here, so the refusal above came from the address and not from its
  // settings.
  c.URL = server_.URL("/m.json", "localhost");
  m = c.Fetch(Context::Background());
  EXPECT_TRUE(m.ok()) << m.error().message();
}

// The update server must agree on a forward-secret AEAD suite: one that
// offers only CBC suites is refused before any byte of the manifest.
TEST_F(Updates, RefusesServersWithoutAEADSuites) {
  server_.Set("/m.json", Plan{.body = R"({"version":"1.1.0"})"});
  // The cipher list set below governs TLS 1.2 and older only. Without this cap both sides could
  // settle on TLS 1.3, whose suites are all AEAD, and the CBC cases would succeed.
  SSL_CTX_set_max_proto_version(ca_.server, TLS1_2_VERSION);
  struct Case {
    const char* suite;
    bool ok;
  };
  for (const Case& c : {Case{"ECDHE-ECDSA-AES128-SHA", false},
                        Case{"ECDHE-ECDSA-AES256-SHA384", false},
                        Case{"ECDHE-ECDSA-AES128-GCM-SHA256", true},
                        Case{"ECDHE-ECDSA-CHACHA20-POLY1305", true}}) {
    // The list is changed on the context the running server uses, and new connections pick it up.
    // If OpenSSL rejected the name, the case would not be testing that suite.
    ASSERT_EQ(SSL_CTX_set_cipher_list(ca_.server, c.suite), 1) << c.suite;
    Checker ch = checker();
    ch.URL = server_.URL("/m.json", "localhost");
    Result<Manifest> m = ch.Fetch(Context::Background());
    EXPECT_EQ(m.ok(), c.ok) << c.suite << ": " << (m.ok() ? "" : m.error().message());
  }
}

}  // namespace
}  // namespace veltrano::update
