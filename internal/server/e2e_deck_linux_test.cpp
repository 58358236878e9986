// The road of a button from the settings page's editor to the PC, over real
// loopback listeners: HTTPS with the PC's own authority for the phone, plain
// HTTP for the settings page, the real engine and the real Linux platform.

#include <gtest/gtest.h>

#include <thread>

#include "internal/platform/os.h"
#include "internal/server/testing_deck.h"

namespace veltrano::server {
namespace {

using namespace std::chrono_literals;
using decktest::Act;
using decktest::Btn;
using decktest::DeckEnv;
using decktest::ErrorOf;
using decktest::JSON;
using decktest::LayoutBody;
using httpx::testing::Client;
using httpx::testing::ClientResponse;

ClientResponse Must(Result<ClientResponse> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : ClientResponse{};
}

// Pairs a phone the way the settings page and the phone do it.
std::string Pair(DeckEnv& env, Client& admin, Client& phone) {
  auto start = Must(admin.Do("POST", "/api/admin/pair/start", env.AdminHeader()));
  EXPECT_EQ(start.status, 200) << start.body;
  wire::Json w = JSON(start.body);
  wire::Json body = {{"token", w["token"]}, {"pin", w["pin"]}, {"name", "Pixel"}};
  auto paired = Must(phone.Do("POST", "/api/pair", {}, wire::Encode(body)));
  EXPECT_EQ(paired.status, 200) << paired.body;
  return JSON(paired.body).value("token", "");
}

std::vector<config::Profile> Deck(const DeckEnv& env) { return env.store->Get().Profiles; }

TEST(DeckEndToEnd, CommandButtonFromEditorToPC) {
  DeckEnv env(std::make_shared<platform::OS>());
  env.Listen();
  env.SetSettings([](config::Settings& s) {
    s.AllowPhoneEdit = true;
    s.AllowPhoneScripts = false;
  });
  auto admin = env.AdminClient();
  auto phone = env.PhoneClient();
  ASSERT_TRUE(admin && phone);
  const std::string token = Pair(env, *admin, *phone);
  ASSERT_FALSE(token.empty());

  // The settings page adds a command button to the first page.
  auto state = Must(admin->Do("GET", "/api/state", env.AdminHeader()));
  ASSERT_EQ(state.status, 200);
  const std::int64_t rev = JSON(state.body)["rev"];
  const auto out = env.dir / "pressed.txt";
  auto profiles = Deck(env);
  auto cmd = Act("command", "printf pressed > '" + out.string() + "'");
  cmd.Shell = "bash";
  cmd.Hidden = true;
  profiles[0].Pages[0].Buttons.push_back(Btn("c0ffee000001", "Write file", cmd));
  auto saved = Must(admin->Do("PUT", "/api/layout", env.AdminHeader(),
                              LayoutBody(rev, profiles, profiles[0].ID)));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(JSON(saved.body)["rev"], rev + 1);

  // The phone sees the new revision and presses the button.
  auto polled = Must(phone->Do("GET", "/api/rev", env.BearerHeader(token)));
  EXPECT_EQ(polled.body, R"({"paused":false,"rev":)" + std::to_string(rev + 1) + "}\n");
  wire::Json press = {{"buttonId", "c0ffee000001"}};
  auto ran = Must(phone->Do("POST", "/api/run", env.BearerHeader(token), wire::Encode(press)));
  EXPECT_EQ(ran.status, 200) << ran.body;
  EXPECT_EQ(ran.body, R"({"ok":true,"message":"Write file"})"
                      "\n");
  for (int i = 0; i < 200 && decktest::ReadFile(out) != "pressed"; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(decktest::ReadFile(out), "pressed");

  // Without script permission the phone cannot add a command of its own...
  std::string before = env.ConfigBytes();
  auto mine = Deck(env);
  mine[0].Pages[0].Buttons.push_back(Btn("c0ffee000002", "Mine", cmd));
  auto refused = Must(phone->Do("PUT", "/api/layout", env.BearerHeader(token),
                                LayoutBody(rev + 1, mine, mine[0].ID)));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(ErrorOf(refused.body),
            "\u201cMine\u201d: commands, files and custom programs can only be set up on the PC "
            "(or allow it in Veltrano settings)");
  EXPECT_EQ(env.ConfigBytes(), before);

  // ...nor save over a newer deck: a stale revision loses and nothing is lost.
  auto stale = Must(phone->Do("PUT", "/api/layout", env.BearerHeader(token),
                              LayoutBody(rev, Deck(env), mine[0].ID)));
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(ErrorOf(stale.body),
            "the layout changed on another device \u2014 reloaded, please redo your edit");
  EXPECT_EQ(env.ConfigBytes(), before);

  // A body over the limit is refused before it is decoded.
  wire::Json huge = JSON(LayoutBody(rev + 1, Deck(env), mine[0].ID));
  huge["profiles"][0]["name"] = std::string(600 * 1024, 'x');
  auto big = Must(phone->Do("PUT", "/api/layout", env.BearerHeader(token), wire::Encode(huge)));
  EXPECT_EQ(big.status, 400);
  EXPECT_EQ(ErrorOf(big.body), "bad request body: request body too large");
  EXPECT_EQ(env.ConfigBytes(), before);

  // Two editors save from the same revision at once: exactly one wins.
  auto second = env.PhoneClient();
  ASSERT_TRUE(second);
  ClientResponse results[2];
  auto save = [&](int i, Client& c, httpx::Headers h) {
    auto d = Deck(env);
    d[0].Pages[0].Buttons.push_back(
        Btn("race0000000" + std::to_string(i), "Race", Act("media", "mute")));
    results[i] = Must(c.Do("PUT", "/api/layout", std::move(h), LayoutBody(rev + 1, d, d[0].ID)));
  };
  std::thread t0([&] { save(0, *admin, env.AdminHeader()); });
  std::thread t1([&] { save(1, *second, env.BearerHeader(token)); });
  t0.join();
  t1.join();
  EXPECT_EQ(std::min(results[0].status, results[1].status), 200);
  EXPECT_EQ(std::max(results[0].status, results[1].status), 409);
  config::Config c = env.store->Get();
  EXPECT_EQ(c.Rev, rev + 2);
  EXPECT_EQ(c.Profiles[0].Pages[0].Buttons.back().ID,
            results[0].status == 200 ? "race00000000" : "race00000001");
  // The command button survived every refused save.
  EXPECT_EQ(c.Profiles[0].Pages[0].Buttons.end()[-2].ID, "c0ffee000001");
}

// Shutdown reaches only the recording platform: this machine stays up.
TEST(DeckEndToEnd, ShutdownAsksFirstOverHTTPS) {
  DeckEnv env;
  env.Listen();
  env.SetDeck(decktest::Deck({Btn("0ff000000001", "Power off", Act("system", "shutdown"))}));
  auto admin = env.AdminClient();
  auto phone = env.PhoneClient();
  ASSERT_TRUE(admin && phone);
  const std::string token = Pair(env, *admin, *phone);

  wire::Json press = {{"buttonId", "0ff000000001"}};
  auto asked = Must(phone->Do("POST", "/api/run", env.BearerHeader(token), wire::Encode(press)));
  EXPECT_EQ(asked.status, 409);
  EXPECT_EQ(asked.body, R"({"ok":false,"message":"Shut down the PC?","needsConfirm":true})"
                        "\n");
  EXPECT_TRUE(env.fake->Calls().empty());

  press["confirm"] = true;
  auto done = Must(phone->Do("POST", "/api/run", env.BearerHeader(token), wire::Encode(press)));
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, R"({"ok":true,"message":"Power off"})"
                       "\n");
  EXPECT_EQ(env.fake->CallStrings(), std::vector<std::string>{"System(shutdown)"});
  EXPECT_TRUE(env.Logged("run button \"Power off\" by Pixel: 409"));
  EXPECT_TRUE(env.Logged("run button \"Power off\" by Pixel: 200"));
}

}  // namespace
}  // namespace veltrano::server
