// Pairing a phone (the window, its QR code and PIN, their budgets) and the
// paired devices afterwards: names, renaming, removal, last seen, and
// changes that cannot be stored.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/auth.h"
#include "internal/base/quote.h"
#include "internal/httpx/testing_client.h"
#include "internal/server/testing_server.h"

namespace veltrano::server {
namespace {

using namespace std::chrono_literals;
using httpx::Headers;
using servertest::ServerTest;

// Writes the picture to a file of fixed name in the temporary folder and returns what zbarimg
// prints, line breaks included. When the command cannot be started the result is an empty string.
// The file is removed in either case.
std::string Zbar(const std::string& png) {
  auto path = std::filesystem::temp_directory_path() / "veltrano-pair-qr.png";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before zbarimg opens it.
  std::ofstream(path, std::ios::binary) << png;
  std::string out;
  if (FILE* f = popen(("zbarimg --quiet --raw " + path.string()).c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
    pclose(f);
  }
  std::filesystem::remove(path);
  return out;
}

std::string Unbase64(const std::string& s) {
  std::string out(s.size(), '\0');
  // Four characters decode to three bytes, so a buffer as long as the input has room to spare; the
  // count returned cuts it to what was written.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t pad = s.ends_with("==") ? 2 : s.ends_with("=") ? 1 : 0;
  // "TQ==" decodes to three bytes; the two that stand for padding are dropped and the single byte
  // "M" remains.
  out.resize(out.size() - pad);
  return out;
}

// Follows one phone from the opening of the window to its own removal. The steps share one store
// and one window, so each relies on the state the step before it left.
TEST_F(ServerTest, PairingExchange) {
  auto start = Do(kAdmin, "POST", "/api/admin/pair/start", Admin());
  ASSERT_EQ(start.status, 200) << start.body;
  auto s = JSON(start);
  EXPECT_EQ(s["ok"], true);
  std::string token = s["token"], pin = s["pin"];
  EXPECT_EQ(s["devices"], 0);
  EXPECT_EQ(s["fingerprint"], tls_->Fingerprint());
  ASSERT_EQ(s["urls"].size(), 2u);
  const auto& u = s["urls"][0];
  EXPECT_EQ(u["ip"], "192.168.1.20");
  EXPECT_EQ(u["interface"], "Wi-Fi");
  EXPECT_EQ(u["url"], "http://192.168.1.20:8764/p/" + token);
  // The plain address carries the pairing token in its path, the secure one behind "#", a part
  // that browsers keep to themselves and do not send in the request.
  EXPECT_EQ(u["secure"], "https://192.168.1.20:8765/#pair=" + token);
  std::string qr = u["qr"];
  ASSERT_TRUE(qr.starts_with("data:image/png;base64,"));
  // The QR code is read back just where zbarimg is installed; elsewhere this step is skipped and
  // the test goes on. The 22 characters cut off are the data URL prefix checked above.
  if (std::system("command -v zbarimg >/dev/null 2>&1") == 0) {
    std::string png = Unbase64(qr.substr(22));
    EXPECT_EQ(Zbar(png), std::string(u["url"]) + "\n");
  }
  EXPECT_TRUE(Logged("pairing window opened (2 addresses)"));
  EXPECT_EQ(JSON(Do(kAdmin, "GET", "/api/admin/devices", Admin()))["pairing"], true);

  // Picks a PIN sure to differ from the real one: "000000" unless that is the real one, and then
  // "111111".
  std::string wrong = pin == "000000" ? "111111" : "000000";
  auto bad = Do(kPhone, "POST", "/api/pair", {},
                wire::Encode({{"token", token}, {"pin", wrong}, {"name", "x"}}));
  EXPECT_EQ(bad.status, 401);
  // A window takes five wrong PINs, so the first leaves four. It stays open, which the successful
  // pairing below depends on.
  EXPECT_EQ(Err(bad), "wrong PIN (4 tries left)");
  EXPECT_TRUE(Logged("pairing refused from 127.0.0.1: wrong PIN"));

  // Member names match without regard to case.
  auto ok = Do(kPhone, "POST", "/api/pair", {},
               wire::Encode({{"Token", token}, {"PIN", " " + pin + " "}, {"NAME", " Pixel 8 "}}));
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto o = JSON(ok);
  EXPECT_EQ(o["ok"], true);
  // The PIN and the name were both sent with a space on either side: the PIN still matched, and
  // the name comes back trimmed.
  EXPECT_EQ(o["name"], "Pixel 8");
  std::string devToken = o["token"];
  EXPECT_EQ(devToken.size(), 43u);
  auto cfg = store_->Get();
  ASSERT_EQ(cfg.Devices.size(), 1u);
  EXPECT_EQ(cfg.Devices[0].ID, o["deviceId"]);
  // The configuration holds the token's hash, so the later requests must use the plain token taken
  // from the pairing reply.
  EXPECT_EQ(cfg.Devices[0].TokenHash, config::HashToken(devToken));
  EXPECT_EQ(cfg.Devices[0].LastIP, "127.0.0.1");
  EXPECT_TRUE(Logged("paired new device \"Pixel 8\" (" + cfg.Devices[0].ID + ") from 127.0.0.1"));

  // A second phone with the same QR code and PIN.
  auto again = Do(kPhone, "POST", "/api/pair", {},
                  wire::Encode({{"token", token}, {"pin", pin}, {"name", "y"}}));
  // The first success used up the window, so even the right token and PIN now get 410 instead of a
  // second device.
  EXPECT_EQ(again.status, 410);
  EXPECT_EQ(Err(again),
            "pairing code expired or already used \u2014 open Veltrano on your PC and scan a "
            "fresh QR code");

  auto list = JSON(Do(kAdmin, "GET", "/api/admin/devices", Admin()));
  EXPECT_FALSE(list.contains("ok"));
  EXPECT_EQ(list["pairing"], false);
  ASSERT_EQ(list["devices"].size(), 1u);
  EXPECT_EQ(list["devices"][0]["name"], "Pixel 8");
  EXPECT_EQ(list["devices"][0]["lastIP"], "127.0.0.1");

  // The token authenticates; pausing locks the phone out but not the PC.
  ASSERT_TRUE(store_->Update([](config::Config& c) {
    c.Settings.Paused = true;
    return OK();
  }).ok());
  Headers lower;
  // The scheme is written in lower case on purpose: "bearer" must be accepted like "Bearer".
  lower.Set("Authorization", "bearer " + devToken);
  auto paused = Do(kPhone, "POST", "/api/device/forget", lower);
  // 423 and not 401 shows that the token was recognised before the pause was applied. The refused
  // request removed nothing, or the same request after the pause could not succeed.
  EXPECT_EQ(paused.status, 423);
  EXPECT_EQ(Err(paused), "Veltrano is paused on the PC");
  EXPECT_EQ(Do(kAdmin, "GET", "/api/admin/devices", Admin()).status, 200);
  ASSERT_TRUE(store_->Update([](config::Config& c) {
    c.Settings.Paused = false;
    return OK();
  }).ok());
  EXPECT_EQ(Do(kPhone, "POST", "/api/device/forget", Bearer(devToken)).status, 200);
  EXPECT_TRUE(store_->Get().Devices.empty());
  auto gone = Do(kPhone, "POST", "/api/device/forget", Bearer(devToken));
  EXPECT_EQ(gone.status, 401);
  EXPECT_EQ(Err(gone), "this phone is not paired (or was removed) \u2014 scan the QR code again");
}

// Keeps two limits apart: the wrong PINs a window takes (then 410) and the attempts an address may
// make in a short time (then 429). The clock is the test's own, so the budget refills through
// Advance.
TEST_F(ServerTest, WrongPINsAndPairingBudget) {
  auto s = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  std::string token = s["token"], pin = s["pin"];
  std::string wrong = pin == "000000" ? "111111" : "000000";
  auto attempt = [&](const std::string& p) {
    return Do(kPhone, "POST", "/api/pair", {},
              wire::Encode({{"token", token}, {"pin", p}, {"name", "x"}}));
  };
  for (int left = 4; left >= 1; --left) {
    auto r = attempt(wrong);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(Err(r), "wrong PIN (" + std::to_string(left) + " tries left)");
    if (left > 1) continue;
  }
  // Attempts one to four left 4, 3, 2 and 1 tries. The fifth closes the window, hence 410 in place
  // of another 401.
  auto fifth = attempt(wrong);
  EXPECT_EQ(fifth.status, 410);
  EXPECT_EQ(Err(fifth), "too many wrong PINs \u2014 start pairing again on your PC");
  // Five attempts spent the address's pairing budget.
  auto sixth = attempt(pin);
  // The PIN is right this time, but the budget is judged before the window: otherwise the closed
  // window would answer 410.
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(Err(sixth), "too many attempts \u2014 wait a moment");
  // Five seconds give back one attempt: the next request reaches the window check and the one
  // right after it is refused with 429 again.
  Advance(5s);
  auto later = attempt(pin);
  EXPECT_EQ(later.status, 410);  // the budget refilled; the window is gone
  EXPECT_EQ(attempt(pin).status, 429);
}

TEST_F(ServerTest, DeviceLimit) {
  ASSERT_TRUE(store_->Update([](config::Config& c) {
    // The devices go straight into the store, so filling it spends none of the pairing budget.
    for (int i = 0; i < 16; ++i) c.Devices.push_back(auth::NewDevice("p", "", Now()).first);
    return OK();
  }).ok());
  auto s = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  // Opening a window succeeds even with all 16 places taken; the limit is applied when a phone
  // tries to pair.
  EXPECT_EQ(s["devices"], 16);
  auto r = Do(kPhone, "POST", "/api/pair", {},
              wire::Encode({{"token", s["token"]}, {"pin", s["pin"]}, {"name", "17th"}}));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(Err(r), "too many paired devices \u2014 remove one in Veltrano settings on your PC");
  EXPECT_EQ(store_->Get().Devices.size(), 16u);
  // The refusal for lack of room also ends the window, although no device was added.
  EXPECT_EQ(JSON(Do(kAdmin, "GET", "/api/admin/devices", Admin()))["pairing"], false);
}

TEST_F(ServerTest, PairingRefusesNamesWithControlCharacters) {
  auto s = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  auto pair = [&](const std::string& name) {
    return Do(kPhone, "POST", "/api/pair", {},
              wire::Encode({{"token", s["token"]}, {"pin", s["pin"]}, {"name", name}}));
  };
  // Four refusals and the success stay within the address's pairing budget.
  for (const std::string name : {"x\nINJECTED", "tab\tbell\x07", "n\xC2\x85" "el", "l\xE2\x80\xA8s"}) {
    // The third name holds U+0085 and the fourth U+2028, both as UTF-8 bytes. The third literal is
    // split in two because "\x85e" would be read as a single, longer hex escape.
    auto r = pair(name);
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(Err(r), "device name must not contain control characters or line breaks");
  }
  EXPECT_TRUE(store_->Get().Devices.empty());
  // The window is still open, and white space around a name is no fault.
  auto ok = pair(" Pixel\n");
  ASSERT_EQ(ok.status, 200) << ok.body;
  // The line feed at the end is trimmed away before the check for control characters; the one
  // inside "x\nINJECTED" is not, and is refused.
  EXPECT_EQ(JSON(ok)["name"], "Pixel");
}

TEST_F(ServerTest, DeviceNamesRefuseDirectionOverrides) {
  constexpr std::string_view kBidi =
      "device name must not contain characters that change the direction of the text";
  auto s = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  auto pair = [&](const std::string& name) {
    return Do(kPhone, "POST", "/api/pair", {},
              wire::Encode({{"token", s["token"]}, {"pin", s["pin"]}, {"name", name}}));
  };
  // "Right<U+202E>exe.txt" would show as "Righttxt.exe". Four refusals and
  // the success stay within the address's pairing budget.
  for (const std::string name :
       {"Right\u202Eexe.txt", "a\u202Ab", "\u2066isolated\u2069", "x\u2067y"}) {
    auto r = pair(name);
    EXPECT_EQ(r.status, 400) << Quote(name);
    EXPECT_EQ(Err(r), kBidi) << Quote(name);
  }
  EXPECT_TRUE(store_->Get().Devices.empty());
  auto ok = pair("Pixel \u05e2\u05d1\u05e8\u05d9\u05ea");  // right-to-left letters are fine
  ASSERT_EQ(ok.status, 200) << ok.body;
  const std::string id = store_->Get().Devices.at(0).ID;
  // Renaming must apply the same rule as pairing. These names add U+202D, U+2068 and U+202C, which
  // the pairing names above leave out.
  for (const std::string name : {"Right\u202Dexe.txt", "\u2068n\u2069", "a\u202Cb"}) {
    auto r = Do(kAdmin, "PATCH", "/api/admin/devices/" + id, Admin(),
                wire::Encode({{"name", name}}));
    EXPECT_EQ(r.status, 400) << Quote(name);
    EXPECT_EQ(Err(r), kBidi) << Quote(name);
  }
  EXPECT_EQ(store_->Get().Devices.at(0).Name, "Pixel \u05e2\u05d1\u05e8\u05d9\u05ea");
}

TEST_F(ServerTest, RenameAndRemoveDevices) {
  std::string devToken = PairPhone();
  std::string id = store_->Get().Devices.at(0).ID;
  // One rename and its outcome. stored is the name the paired device must have afterwards, whether
  // or not the rename succeeded.
  struct Case {
    std::string id, body;
    int status;
    std::string error, stored;
  };
  std::string spaced38 = " " + std::string(38, 'r') + " ";  // 40 code points as sent
  // The cases run in order on one device, so the name set by the successful one is what the last
  // case expects to find. A body that is not JSON gets the same error as a name of blanks.
  std::vector<Case> cases = {
      {id, wire::Encode({{"name", std::string(41, 'n')}}), 400, "name must be 1-40 characters",
       "Pixel"},
      {id, wire::Encode({{"name", "   "}}), 400, "name must be 1-40 characters", "Pixel"},
      {id, "not json", 400, "name must be 1-40 characters", "Pixel"},
      {id, wire::Encode({{"name", "x\nINJECTED"}}), 400,
       "device name must not contain control characters or line breaks", "Pixel"},
      {id, wire::Encode({{"Name", spaced38}}), 200, "", std::string(38, 'r')},
      {"000000000000", wire::Encode({{"name", "x"}}), 404, "no such device",
       std::string(38, 'r')},
  };
  for (const auto& c : cases) {
    auto r = Do(kAdmin, "PATCH", "/api/admin/devices/" + c.id, Admin(), c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Err(r), c.error);
    }
    EXPECT_EQ(store_->Get().Devices.at(0).Name, c.stored) << c.body;
  }
  // The renamed phone keeps its token.
  EXPECT_EQ(store_->Get().Devices.at(0).TokenHash, config::HashToken(devToken));
  auto del = Do(kAdmin, "DELETE", "/api/admin/devices/" + id, Admin());
  EXPECT_EQ(del.status, 200);
  EXPECT_TRUE(Logged("device " + id + " removed"));
  // A second removal finds nothing, and the phone's token below is refused with 401 because it
  // went with the device.
  EXPECT_EQ(Err(Do(kAdmin, "DELETE", "/api/admin/devices/" + id, Admin())), "no such device");
  EXPECT_EQ(Do(kPhone, "POST", "/api/device/forget", Bearer(devToken)).status, 401);
}

TEST_F(ServerTest, ChangesThatCannotBeStoredAreRefusedAndNotApplied) {
  // A store on a real file whose every write fails: a folder sits where the
  // temporary file of each write belongs.
  config::Config seeded = store_->Get();  // the same administrator key
  auto [kept, keptToken] = auth::NewDevice("Kept", "", Now());
  seeded.Devices.push_back(kept);
  auto onDisk = std::make_unique<config::Store>(dir_ / "config.json", std::move(seeded));
  app_.Store = onDisk.get();
  // The inner folder keeps config.json.tmp from being empty: a plain remove deletes an empty
  // folder but fails on a filled one.
  std::filesystem::create_directories(dir_ / "config.json.tmp" / "occupied");

  auto s = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  auto pair = Do(kPhone, "POST", "/api/pair", {},
                 wire::Encode({{"token", s["token"]}, {"pin", s["pin"]}, {"name", "New"}}));
  EXPECT_EQ(pair.status, 409);
  // A full device list also answers 409, so the file name in the message is what shows that the
  // failed write caused this refusal.
  EXPECT_NE(Err(pair).find("config.json.tmp"), std::string::npos) << pair.body;
  // A token handed out here would belong to a device that was never stored.
  EXPECT_FALSE(JSON(pair).contains("token"));

  struct Case {
    std::string method, target, body;
  };
  const std::vector<Case> cases = {
      {"PATCH", "/api/admin/devices/" + kept.ID, wire::Encode({{"name", "Renamed"}})},
      {"DELETE", "/api/admin/devices/" + kept.ID, ""},
  };
  for (const auto& c : cases) {
    auto r = Do(kAdmin, c.method, c.target, Admin(), c.body);
    EXPECT_EQ(r.status, 500) << c.method;
    EXPECT_NE(Err(r).find("config.json.tmp"), std::string::npos) << r.body;
  }
  auto forget = Do(kPhone, "POST", "/api/device/forget", Bearer(keptToken));
  // 500 and not 401: the kept device's token was still accepted, and just the write failed.
  EXPECT_EQ(forget.status, 500) << forget.body;

  // Nothing of it is live: no new device takes a slot, the old one keeps
  // its name and its token still works.
  const auto devices = onDisk->Get().Devices;
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].Name, "Kept");
  EXPECT_FALSE(Logged("paired new device"));
  EXPECT_FALSE(Logged("removed"));
  // onDisk is destroyed when the test ends, so the server object must point to the fixture's store
  // again before that.
  app_.Store = store_.get();
}

TEST_F(ServerTest, LastSeenWrittenAtMostEveryFiveMinutes) {
  std::string devToken = PairPhone();
  ASSERT_TRUE(store_->Update([](config::Config& c) {
    c.Settings.Paused = true;  // authenticated requests are recorded, then refused
    return OK();
  }).ok());
  auto seen = [&] { return store_->Get().Devices.at(0).LastSeen; };
  const Time t0 = Time(std::chrono::nanoseconds(clock_.load()));
  // Read after the pause is stored, so that the comparison at the end covers just the last-seen
  // writes, which must not raise the revision.
  const std::int64_t rev = store_->Get().Rev;
  SetPeer("192.168.1.44:3000");
  EXPECT_EQ(Do(kPhone, "POST", "/api/device/forget", Bearer(devToken)).status, 423);
  EXPECT_EQ(seen(), t0);
  EXPECT_EQ(store_->Get().Devices.at(0).LastIP, "192.168.1.44");
  // Measured from t0, a request after four minutes writes nothing; one at exactly five minutes
  // does.
  Advance(4min);
  Do(kPhone, "POST", "/api/device/forget", Bearer(devToken));
  EXPECT_EQ(seen(), t0);
  Advance(1min);
  Do(kPhone, "POST", "/api/device/forget", Bearer(devToken));
  EXPECT_EQ(seen(), t0 + 5min);
  EXPECT_EQ(store_->Get().Rev, rev);
}

TEST_F(ServerTest, PairTabVisitsReuseTheOpenWindow) {
  // With no window open, a request to reuse one opens a new one and says so with reused false.
  auto first = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin(), R"({"reuse":true})"));
  EXPECT_EQ(first["reused"], false);
  EXPECT_EQ(app_.QRSince(), app_.Now());
  Advance(std::chrono::seconds(30));
  auto again = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin(), R"({"reuse":true})"));
  EXPECT_EQ(again["reused"], true);
  EXPECT_EQ(again["pin"], first["pin"]);
  EXPECT_EQ(again["token"], first["token"]);
  EXPECT_EQ(app_.QRSince(), app_.Now() - std::chrono::seconds(30))
      << "the QR code has been offered since the window opened";
  // Without a body the request replaces the open window, so the earlier token changes.
  auto fresh = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  EXPECT_EQ(fresh["reused"], false);
  EXPECT_NE(fresh["token"], first["token"]);
  // An empty body is accepted but a broken one is not, and the refusal leaves the window alone:
  // the PIN below is still the one in fresh.
  EXPECT_EQ(Do(kAdmin, "POST", "/api/admin/pair/start", Admin(), "{").status, 400);

  // Without a home-network address the window still opens, with its PIN.
  app_.LANAddrs = [] { return std::vector<netutil::LANAddr>{}; };
  auto none = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin(), R"({"reuse":true})"));
  EXPECT_EQ(none["reused"], true);
  EXPECT_TRUE(none["urls"].is_null());
  EXPECT_EQ(none["pin"], fresh["pin"]);
  // The window is open, but its last reply offered no address, so the time of the first offer is
  // cleared.
  EXPECT_EQ(app_.QRSince(), std::nullopt);
  ASSERT_EQ(Do(kAdmin, "POST", "/api/admin/pair/cancel", Admin()).status, 200);
  EXPECT_EQ(app_.QRSince(), std::nullopt);
}

}  // namespace
}  // namespace veltrano::server
