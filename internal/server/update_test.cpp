// The update endpoints against a real HTTPS update server on loopback with
// a test authority and a release key made for the run.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>

#include "internal/server/testing_deck.h"
#include "internal/server/vendor.h"
#include "internal/update/testing_server.h"

namespace veltrano::server {
namespace {

using decktest::DeckEnv;
using decktest::JSON;
using update::testing::Plan;

// A test goes the way a user would: Publish puts a manifest and a file on the test server, a check
// request makes the app fetch the manifest, an install request downloads the file, and Installs
// shows which paths reached the install function. Nothing is really installed.
class UpdateEndpoints : public ::testing::Test {
 protected:
  UpdateEndpoints() {
    env_.app.Arch = "x64";
    env_.app.Updater.URL = server_.URL("/manifest.json");
    // The test server's certificate comes from an authority made for the run, which the client
    // must be told to trust.
    env_.app.Updater.Client = update::HTTPSClient{.ExtraRoots = ca_.pem};
    env_.app.Updater.Pub = key_.Public();
    env_.app.Updater.Domain = "localhost";
    // Without a folder of its own the app would use the normal download folder; here the tests can
    // also look at what was left behind.
    env_.app.UpdateDir = (env_.dir / "downloads").string();
    env_.app.Installed = [] { return true; };
    // Called on the thread that the install handler detaches, after the reply, hence the mutex and
    // the condition variable.
    env_.app.InstallUpdate = [this](const std::string& path) {
      std::lock_guard lk(mu_);
      installed_.push_back(path);
      cv_.notify_all();
      return OK();
    };
  }

  // Publishes version with one installer whose bytes are `bytes`; `tamper`
  // may spoil the entry after it was signed.
  void Publish(const std::string& version, const std::string& bytes,
               const std::function<void(update::File&)>& tamper = {}) {
    // The same two paths are used each time, so a later call replaces what an earlier one
    // published.
    server_.Set("/dl/setup.exe", Plan{.body = bytes});
    update::File f{.Name = "Veltrano-Setup-" + version + ".exe",
                   .Kind = "installer",
                   .Arch = "x64",
                   .SHA256 = update::testing::SHA256Hex(bytes),
                   .URL = server_.URL("/dl/setup.exe", "localhost")};
    // Signed once the other fields are set, since a change to a signed field, such as the URL,
    // makes the signature fail. The result is in `f.Sig`, which is copied into the manifest below.
    key_.SignFile(version, f);
    // A tamper function that wants a valid signature over its changed fields has to sign again
    // itself.
    if (tamper) tamper(f);
    wire::Json file = wire::Json::object();
    for (auto [k, v] : {std::pair{"name", f.Name},
                        {"kind", f.Kind},
                        {"arch", f.Arch},
                        {"sha256", f.SHA256},
                        {"url", f.URL},
                        {"sig", f.Sig}})
      file[k] = v;
    wire::Json m = {{"product", "Veltrano"},
                    {"version", version},
                    {"date", "2026-03-01"},
                    {"notes", "Faster pairing"},
                    {"files", wire::Json::array({file})}};
    server_.Set("/manifest.json", Plan{.body = wire::Encode(m)});
  }

  // The paths InstallUpdate was given, once `n` arrived (or after 10 s).
  std::vector<std::string> Installs(size_t n) {
    std::unique_lock lk(mu_);
    // The predicate also covers an install that arrived before the wait began. With n = 0 it holds
    // at once and nothing is waited for. After a timeout the list may be shorter than `n`, so
    // callers check its size.
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return installed_.size() >= n; });
    return installed_;
  }

  update::testing::ReleaseKey key_;
  update::testing::Authority ca_;
  // Needs `ca_` built first, and is declared before `env_` so that it outlives the app that talks
  // to it.
  update::testing::Server server_{ca_.server};
  DeckEnv env_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> installed_;
};

// Goes through the states of one app in order: never checked, a check that succeeds, a check that
// fails, and then each reason that blocks the install of the update found before. Later parts rely
// on the manifest stored by the earlier ones.
TEST_F(UpdateEndpoints, InformationBeforeAndAfterChecks) {
  auto r = env_.Admin("GET", "/api/admin/update");
  ASSERT_EQ(r.Status(), 200);
  // Compared as text, which fixes the order of the keys and shows that "latest", "available" and
  // the others that need a manifest are absent.
  EXPECT_EQ(wire::Encode(JSON(r.Body())),
            R"({"current":"1.4.0","checkedAt":"0001-01-01T00:00:00Z","error":"",)"
            R"("downloadPage":")" +
                std::string(kDownloadPage) + R"(","checking":false})");
  EXPECT_FALSE(JSON(env_.Admin("GET", "/api/state").Body()).contains("updateVersion"));

  Publish("1.5.0", "installer bytes");
  r = env_.Admin("POST", "/api/admin/update/check");
  ASSERT_EQ(r.Status(), 200);
  wire::Json j = JSON(r.Body());
  EXPECT_EQ(j["latest"], "1.5.0");
  EXPECT_EQ(j["notes"], "Faster pairing");
  EXPECT_EQ(j["date"], "2026-03-01");
  EXPECT_EQ(j["available"], true);
  EXPECT_EQ(j["canInstall"], true);
  EXPECT_EQ(j["error"], "");
  EXPECT_NE(j["checkedAt"], "0001-01-01T00:00:00Z");
  // The phone's state names the update too, but only once a check has found one.
  EXPECT_EQ(JSON(env_.Admin("GET", "/api/state").Body())["updateVersion"], "1.5.0");
  EXPECT_EQ(server_.Seen().back(), "/manifest.json Veltrano-Updater");

  // A failed check keeps the last manifest and shows the error.
  server_.Set("/manifest.json", Plan{.status = 503});
  j = JSON(env_.Admin("POST", "/api/admin/update/check").Body());
  EXPECT_EQ(j["error"], "update server answered HTTP 503");
  EXPECT_EQ(j["latest"], "1.5.0");
  // Reading the information starts no check: even "checkedAt" is the same as in the reply to the
  // check.
  EXPECT_EQ(j, JSON(env_.Admin("GET", "/api/admin/update").Body()));

  // When nothing blocks the install the key is left out, not sent empty.
  EXPECT_FALSE(j.contains("cannotInstall"));

  // What keeps an available update from installing, said on the updates tab.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string why;  // a part of "cannotInstall"
    // Where this is empty, the case looks at the information only and sends no install request.
    std::string installError;
  };
  // Kept aside because the first case clears the key in the app.
  const std::string key = key_.Public();
  const Case cases[] = {
      {"a build without a release key", [&] { env_.app.Updater.Pub.clear(); }, "no release key",
       "update not installed: no release key in this build"},
      {"not installed by the installer", [&] { env_.app.Installed = [] { return false; }; },
       "wasn\u2019t installed by its installer", ""},
      {"no installer function", [&] { env_.app.InstallUpdate = nullptr; },
       "no installer for this PC", "no installer for this PC \u2014 use the download page"},
      {"the PC lacks what installs it",
       [&] { env_.app.InstallMissing = [] { return std::string("pkexec isn\u2019t installed"); }; },
       "pkexec isn\u2019t installed", "pkexec isn\u2019t installed"},
  };
  // A copy, since one case sets the function to null and the next needs it back.
  const auto installer = env_.app.InstallUpdate;
  for (const auto& c : cases) {
    // A build configured with a release key keeps it whatever the checker holds.
    if (std::string_view(c.what).ends_with("release key") && !update::ReleaseKey().empty())
      continue;
    // All four settings are put back before each change, so a reason found below can come only
    // from the case at hand. The endpoints see the changes without a new check or a restart.
    env_.app.Updater.Pub = key;
    env_.app.Installed = [] { return true; };
    env_.app.InstallUpdate = installer;
    env_.app.InstallMissing = nullptr;
    c.change();
    j = JSON(env_.Admin("GET", "/api/admin/update").Body());
    EXPECT_EQ(j["canInstall"], false) << c.what;
    EXPECT_NE(j.value("cannotInstall", "").find(c.why), std::string::npos) << c.what << ": " << j;
    if (c.installError.empty()) continue;
    // Taken before the install request: an equal count afterwards shows that the refusal came
    // before any request to the update server.
    const auto before = server_.Seen().size();
    auto install = env_.Admin("POST", "/api/admin/update/install");
    EXPECT_EQ(install.Status(), 400) << c.what;
    EXPECT_EQ(JSON(install.Body())["error"], c.installError) << c.what;
    EXPECT_EQ(server_.Seen().size(), before) << c.what;  // nothing was downloaded
  }
  EXPECT_TRUE(Installs(0).empty());
}

// The app runs as 1.4.0. The first two cases fail on the version; the third offers a newer one,
// but its only file is of kind "installer" while the app wants "deb", so no file matches.
TEST_F(UpdateEndpoints, WhatIsAvailable) {
  struct Case {
    const char* what;
    std::string version;
    std::string kind;  // the server's UpdateKind
    bool available;
    int installStatus;
    std::string installError;
  };
  const Case cases[] = {
      {"the same version", "1.4.0", "installer", false, 400, "no update available"},
      {"an older one", "1.3.9", "installer", false, 400, "no update available"},
      {"a package of another kind", "1.5.0", "deb", false, 400, "no update available"},
  };
  for (const auto& c : cases) {
    env_.app.UpdateKind = c.kind;
    Publish(c.version, "bytes");
    wire::Json j = JSON(env_.Admin("POST", "/api/admin/update/check").Body());
    EXPECT_EQ(j["available"], c.available) << c.what;
    EXPECT_EQ(j["canInstall"], false) << c.what;
    auto r = env_.Admin("POST", "/api/admin/update/install");
    EXPECT_EQ(r.Status(), c.installStatus) << c.what;
    EXPECT_EQ(JSON(r.Body())["error"], c.installError) << c.what;
  }
  // An installer kind needs no file to be "available", but a file to install.
  env_.app.UpdateKind = "installer";
  // The file is for arm64 and the app for x64, so matchingFile finds nothing. The update still
  // counts as available by its kind, and the install is refused before any download, so the
  // signature made stale by this change plays no part.
  Publish("1.5.0", "bytes", [](update::File& f) { f.Arch = "arm64"; });
  wire::Json j = JSON(env_.Admin("POST", "/api/admin/update/check").Body());
  EXPECT_EQ(j["available"], true);
  EXPECT_EQ(j["canInstall"], false);
  auto r = env_.Admin("POST", "/api/admin/update/install");
  EXPECT_EQ(r.Status(), 400);
  EXPECT_EQ(JSON(r.Body())["error"], "no installer for this PC \u2014 use the download page");
  EXPECT_TRUE(Installs(0).empty());
}

// Each case publishes the same version and differs only in what is spoiled. The good one comes
// last: its file stays in the folder and would break the checks that no file was left.
TEST_F(UpdateEndpoints, InstallRunsOnlyAVerifiedFile) {
  struct Case {
    const char* what;
    std::function<void(update::File&)> tamper;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"wrong signature", [](update::File& f) { f.URL += "?x"; },
       "update not installed: signature does not match the Veltrano release key"},
      {"wrong digest",
       [&](update::File& f) {
         // The digest of other bytes, signed again on the next line: the signature then matches
         // and only the checksum can stop the file.
         f.SHA256 = update::testing::SHA256Hex("other");
         key_.SignFile("1.5.0", f);
       },
       "update not installed: checksum mismatch (got " +
           update::testing::SHA256Hex("installer bytes") + ")"},
      {"a good one", {}, ""},
  };
  for (const auto& c : cases) {
    Publish("1.5.0", "installer bytes", c.tamper);
    // The install works from the manifest stored by the last check, so each newly published one
    // has to be fetched first.
    ASSERT_EQ(env_.Admin("POST", "/api/admin/update/check").Status(), 200);
    auto r = env_.Admin("POST", "/api/admin/update/install");
    wire::Json j = JSON(r.Body());
    if (!c.error.empty()) {
      EXPECT_EQ(r.Status(), 400) << c.what;
      EXPECT_EQ(j["error"], c.error) << c.what;
      // Reply and log carry the same error after different prefixes. Cutting the 22 characters of
      // "update not installed: " leaves the part they share.
      EXPECT_TRUE(env_.Logged("update download failed: " +
                              c.error.substr(std::string("update not installed: ").size())))
          << c.what;
      // A refused file must be gone under both its final name and the ".part" name used while
      // downloading.
      EXPECT_FALSE(std::filesystem::exists(env_.dir / "downloads" / "Veltrano-Setup-1.5.0.exe"));
      EXPECT_FALSE(
          std::filesystem::exists(env_.dir / "downloads" / "Veltrano-Setup-1.5.0.exe.part"));
      continue;
    }
    ASSERT_EQ(r.Status(), 200) << r.Body();
    EXPECT_EQ(wire::Encode(j), R"({"ok":true,"message":"Installing Veltrano 1.5.0…"})");
    EXPECT_TRUE(env_.Logged("update 1.5.0 verified; starting installer"));
  }
  // The install function runs about half a second after the reply, so this waits for it. Three
  // installs were requested, but only the good one may have handed over a path.
  const std::vector<std::string> installs = Installs(1);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0], (env_.dir / "downloads" / "Veltrano-Setup-1.5.0.exe").string());
  // The path must lead to the bytes that were published, not just to a file of the right name.
  EXPECT_EQ(decktest::ReadFile(installs[0]), "installer bytes");
}

}  // namespace
}  // namespace veltrano::server
